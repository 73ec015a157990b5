/*
 * Checks the window that shows a past log by writing real CSV files, opening them through
 * OpenPastLog and comparing the chart, title, status and accessibility texts with values computed
 * here. WriteLog produces the file and reports the file line of each row; that line number is the
 * x of a drawn point and NetWeight of the row index its y, so lines ties the file to the graph. A
 * LogChooser has to exist before OpenPastLog is called, since it gives the answer the operator
 * would give. Windows are held in QPointer because closing one deletes it.
 */
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimeZone>
#include <QWheelEvent>

#include "ChooseLogFile.h"
#include "OpenPastLog.h"
#include "UiTestSupport.h"
#include "UnitLogView.h"
#include "model/ChartPoints.h"
#include "model/LogRow.h"
#include "persistence/CsvLog.h"
#include "persistence/CsvLogReader.h"

namespace {

// The expected titles below spell out this start and the end 31,330 s later, so a change here
// needs the same change there.
const LocalTime Start{QDate(2026, 12, 16), QTime(8, 0, 0)};
// The type has to stay 64-bit: WriteLog multiplies these 31,330,000 ms by the row index, and with
// 200,000 rows the product reaches about 6.3e12.
constexpr int64_t ShiftMs = (int64_t(8) * 3600 + 42 * 60 + 10) * 1000; // to 16:42:10

// A weight of a filling run with lone extremes, and a tare that changes now and then.
int32_t Weight(int i)
{
    // Less their tares the extremes are 9000 - 50 = 8950 and -3000 - 100 = -3100, far outside the
    // other rows, whose net weight stays within 100 to 2299. A log needs more than 4321 rows to
    // hold both.
    if (i == 4321)
        return 9000;
    if (i == 777)
        return -3000;
    // 37 and 2000 share no factor, so the weight takes all 2000 values from 300 to 2299 before it
    // repeats. Row 0 gives 300, row 54 gives 2298 and row 55 wraps to 335.
    return 300 + (i * 37) % 2000;
}

int32_t Tare(int i)
{
    return 50 * (i % 5);
}

// The index counts good rows only. It is not the line in the file, which also counts the header
// and the damaged lines.
double NetWeight(int i)
{
    return double(Weight(i) - Tare(i));
}

// count rows from 08:00:00 to 16:42:10 through CsvLog, as the logger writes them; a damaged line
// goes in before each row whose index is listed. lines gets each row's line in the file.
bool WriteLog(const QString& fileName, int count, const QList<int>& damagedBefore,
              std::vector<int64_t>& lines)
{
    std::vector<LogRow::Row> rows;
    for (int i = 0; i < count; ++i) {
        StatusRecord record;
        record.ContainerNumber = i;
        record.Weight = Weight(i);
        record.Tare = Tare(i);
        record.WeightLimit = 2500;
        record.AutoFill = true;
        record.FillStatus = 2;
        // Multiplying before dividing spreads the rows evenly and puts the last one exactly at the
        // end: of 40 rows, row 39 gets ShiftMs * 39 / 39. A single row gets 0, which also avoids
        // dividing by zero.
        const QDateTime time = QDateTime(Start.Date, Start.Time, QTimeZone::utc())
                                   .addMSecs(count > 1 ? ShiftMs * i / (count - 1) : 0);
        rows.push_back(LogRow::Build(record, false, LocalTime{time.date(), time.time()}));
    }
    lines.clear();
    int64_t line = 1;
    int written = 0;
    // Saves the rows from written up to but not including end, then moves written on. Append gives
    // a true value on failure, the reverse of what save returns. When end equals written the span
    // is empty, which happens for a count of 0 and for an index listed twice in a row.
    const auto save = [&](int end) {
        const auto rowsToSave = std::span(rows).subspan(size_t(written), size_t(end - written));
        if (CsvLog::Append(fileName, LogRow::ColumnCaptions(), rowsToSave))
            return false;
        for (; written < end; ++written)
            lines.push_back(++line);
        return true;
    };
    for (const int before : damagedBefore) {
        if (!save(before))
            return false;
        // The file object lives for one pass, so the damaged line is written out and the file
        // closed before the next save appends to it.
        QFile file(fileName);
        if (!file.open(QIODevice::Append) ||
            file.write("2026-12-16 08:00:00.000,1,2,x,4,5,Idle,Stopped,0,false\n") < 0)
            return false;
        // A damaged line uses up a number but gets no entry in lines.
        ++line;
    }
    return save(count);
}

// Answers the log chooser with one file, and notes what it was asked.
class LogChooser
{
public:
    explicit LogChooser(const QString& answer)
    {
        // The handler holds a pointer to this object, so the destructor has to withdraw it; a
        // later call would write into destroyed lists.
        SetChooseLogFileHandler([this, answer](const QString& title, const QString& directory) {
            Titles.append(title);
            Directories.append(directory);
            return answer;
        });
    }
    ~LogChooser() { SetChooseLogFileHandler({}); }

    QStringList Titles;
    QStringList Directories;
};

// QCustomPlot keeps graph data sorted by key, so the points come out in ascending x and can be
// compared with a list in row order.
QList<ChartPoint> GraphPoints(const QCPGraph* series)
{
    QList<ChartPoint> points;
    for (auto it = series->data()->constBegin(); it != series->data()->constEnd(); ++it)
        points.append({it->key, it->value});
    return points;
}

int AxisRectColumns(const QCustomPlot* chart)
{
    // The columns are device pixels, not logical ones: a width of 500 at a ratio of 1.5 gives 750.
    // A part of a column counts as a whole one.
    return int(std::ceil(chart->axisRect()->width() * chart->bufferDevicePixelRatio()));
}

QList<TFormLogView*> OpenViews()
{
    // Hidden windows are top-level widgets too, so a view that is closed but not yet deleted still
    // counts.
    QList<TFormLogView*> views;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* view = qobject_cast<TFormLogView*>(widget))
            views.append(view);
    return views;
}

QPoint ChartCentre(const QCustomPlot* chart)
{
    return chart->axisRect()->rect().center();
}

void Wheel(QCustomPlot* chart, int steps)
{
    const QPointF at = ChartCentre(chart);
    // Qt reports one wheel notch as an angle of 120; positive steps zoom in. sendEvent delivers
    // the event before it returns.
    QWheelEvent event(at, chart->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(chart, &event);
}

// Each drawn point is a row of the log: its line, its net weight.
bool PointsAreRows(const QList<ChartPoint>& points, const std::vector<int64_t>& lines)
{
    // Both lists ascend, so one pass is enough: row only moves forward, to the first line not
    // below the point. Line numbers are whole numbers that double holds exactly, so they can be
    // compared with !=. An empty list of points also gives true, which is why the caller checks
    // the number of points first.
    size_t row = 0;
    for (const ChartPoint& point : points) {
        while (row < lines.size() && double(lines[row]) < point.X)
            ++row;
        if (row == lines.size() || double(lines[row]) != point.X || NetWeight(int(row)) != point.Y)
            return false;
    }
    return true;
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot with a _data partner once for
// each row of it. Each test makes its own workspace, chooser and parent, so none relies on what
// another left behind.
class TestFormLogView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void OpensALogWithItsRowsAndTitle_data();
    void OpensALogWithItsRowsAndTitle();
    void DrawsALongLogDecimatedForItsWidth();
    void ZoomThenWholeLogAgain_data();
    void ZoomThenWholeLogAgain();
    void ZoomedInFarEnoughShowsEveryRow();
    void FileThatCannotBeShownIsExplained_data();
    void FileThatCannotBeShownIsExplained();
    void CancelOpensNothing();
    void ClosingDeletesTheWindow();
};

void TestFormLogView::OpensALogWithItsRowsAndTitle_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("damagedBefore");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("weightLabel");
    // The unit in the weight label follows the gr or kg that ends the file name; weights.csv has
    // neither and gets a label without a unit. The title gives a span for several rows and a
    // single time for one.
    QTest::newRow("a shift") << "2026-12-16-08-00-00-gr.csv" << 40 << QList<int>{}
                             << QStringLiteral(
                                    "2026-12-16-08-00-00-gr.csv \u2014 2026-12-16 08:00:00 to 16:42:10")
                             << "Rows shown: 40 of 40. Lines skipped: 0."
                             << "Net weight [gr]";
    QTest::newRow("damaged lines") << "2026-12-16-08-00-00-kg.csv" << 40 << QList<int>{3, 3, 39}
                                   << QStringLiteral(
                                          "2026-12-16-08-00-00-kg.csv \u2014 2026-12-16 08:00:00 to 16:42:10")
                                   << "Rows shown: 40 of 40. Lines skipped: 3 (the first is line 5)."
                                   << "Net weight [kg]";
    QTest::newRow("one row") << "weights.csv" << 1 << QList<int>{}
                             << QStringLiteral("weights.csv \u2014 2026-12-16 08:00:00")
                             << "Rows shown: 1 of 1. Lines skipped: 0."
                             << "Net weight";
    QTest::newRow("header only") << "2026-12-16-08-00-00-gr.csv" << 0 << QList<int>{}
                                 << QStringLiteral("2026-12-16-08-00-00-gr.csv \u2014 no rows")
                                 << "Rows shown: 0 of 0. Lines skipped: 0."
                                 << "Net weight [gr]";
}

// A short log: every row drawn as it is, the window named after the file and its time span.
void TestFormLogView::OpensALogWithItsRowsAndTitle()
{
    QFETCH(QString, name);
    QFETCH(int, count);
    QFETCH(QList<int>, damagedBefore);
    QFETCH(QString, title);
    QFETCH(QString, status);
    QFETCH(QString, weightLabel);
    TestWorkspace ws;
    std::vector<int64_t> lines;
    QVERIFY(WriteLog(ws.FilePath(name), count, damagedBefore, lines));
    LogChooser chooser(ws.FilePath(name));
    QWidget parent;

    // The directory passed here has to reach the chooser. The parent is never shown, yet the view
    // must appear as a window of its own that does not block it.
    QPointer<TFormLogView> view = OpenPastLog(&parent, ws.Path());

    QVERIFY(view);
    QVERIFY(QTest::qWaitForWindowExposed(view));
    QCOMPARE(chooser.Titles, QStringList{QStringLiteral("Open log")});
    QCOMPARE(chooser.Directories, QStringList{ws.Path()});
    QVERIFY(ws.Messages.isEmpty());
    QCOMPARE(OpenViews(), QList<TFormLogView*>{view});
    QCOMPARE(view->parentWidget(), &parent);
    QVERIFY(view->isWindow());
    QVERIFY(!view->isModal());
    QCOMPARE(view->windowTitle(), title);
    QCOMPARE(view->StatusText(), status);
    QCOMPARE(view->Chart()->yAxis->label(), weightLabel);
    QCOMPARE(view->Chart()->interactions(), QCP::iRangeDrag | QCP::iRangeZoom);

    QList<ChartPoint> rows;
    for (int i = 0; i < count; ++i)
        rows.append({double(lines[size_t(i)]), NetWeight(i)});
    QCOMPARE(GraphPoints(view->Series()), rows);
    // One row or none has no span from a first to a last line, so the range is not checked then.
    if (count > 1) {
        QCOMPARE(view->Chart()->xAxis->range().lower, double(lines.front()));
        QCOMPARE(view->Chart()->xAxis->range().upper, double(lines.back()));
    }

    // What a screen reader hears of the chart and the status.
    QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(view->Chart());
    QVERIFY(chart);
    QCOMPARE(chart->text(QAccessible::Name), QStringLiteral("Net weight chart"));
    // An empty log may be described in other words, so a count of 0 passes with whatever text
    // there is.
    QVERIFY2(
        chart->text(QAccessible::Description).startsWith(QString::number(count) + QStringLiteral(" rows")) ||
            count == 0,
        qPrintable(chart->text(QAccessible::Description)));
    QLabel* statusPanel = view->findChild<QLabel*>(QStringLiteral("StatusPanel"));
    QVERIFY(statusPanel);
    QAccessibleInterface* statusText = QAccessible::queryAccessibleInterface(statusPanel);
    QVERIFY(statusText);
    QCOMPARE(statusText->text(QAccessible::Name), status);
    QCOMPARE(statusText->text(QAccessible::Description), QStringLiteral("Rows shown and lines skipped"));
}

// A long log gives the chart only what its pixels can show: the points the live chart would draw
// of the same weights, with the whole log's first and last line and its extremes.
void TestFormLogView::DrawsALongLogDecimatedForItsWidth()
{
    TestWorkspace ws;
    constexpr int Count = 200000;
    const QString fileName = ws.FilePath(QStringLiteral("2026-12-16-08-00-00-gr.csv"));
    std::vector<int64_t> lines;
    QVERIFY(WriteLog(fileName, Count, {}, lines));
    LogChooser chooser(fileName);
    QWidget parent;
    QPointer<TFormLogView> view = OpenPastLog(&parent);
    QVERIFY(view);
    QVERIFY(QTest::qWaitForWindowExposed(view));

    // The appended 0 takes x 1, the header's place, and is removed again once the rows are in. Row
    // i is then at x i + 2, its line in a file without damaged lines.
    ChartPoints live; // x from 2, the first line after the header
    live.Append(0);
    for (int i = 0; i < Count; ++i)
        live.Append(NetWeight(i));
    live.RemoveFirst();
    const int columns = AxisRectColumns(view->Chart());
    // Guards the test itself: with fewer rows than this nothing would be decimated and the
    // comparison below would prove little.
    QVERIFY(Count > ChartPoints::PointsPerColumnKept * columns);
    const std::vector<ChartPoint> expected = live.Decimated(columns);
    QCOMPARE(GraphPoints(view->Series()), QList<ChartPoint>(expected.begin(), expected.end()));
    QCOMPARE(view->StatusText(), QStringLiteral("Rows shown: 200000 of 200000. Lines skipped: 0."));
    QVERIFY(view->Chart()->yAxis->range().contains(9000 - Tare(4321)));
    QVERIFY(view->Chart()->yAxis->range().contains(-3000 - Tare(777)));
}

void TestFormLogView::ZoomThenWholeLogAgain_data()
{
    QTest::addColumn<bool>("byKeys");
    QTest::newRow("wheel, drag, double click") << false;
    QTest::newRow("+, Right, Home") << true;
}

// Zooming and moving show a stretch of the log, drawn from its own rows; the whole log comes back
// exactly as it was first shown.
void TestFormLogView::ZoomThenWholeLogAgain()
{
    QFETCH(bool, byKeys);
    TestWorkspace ws;
    constexpr int Count = 100000;
    const QString fileName = ws.FilePath(QStringLiteral("2026-12-16-08-00-00-gr.csv"));
    std::vector<int64_t> lines;
    QVERIFY(WriteLog(fileName, Count, {500, 50000}, lines));
    LogChooser chooser(fileName);
    QWidget parent;
    QPointer<TFormLogView> view = OpenPastLog(&parent);
    QVERIFY(view);
    // The test types keys, so it waits for the window to be active and not merely exposed.
    QVERIFY(QTest::qWaitForWindowActive(view));
    QCustomPlot* chart = view->Chart();
    const QCPRange wholeX = chart->xAxis->range();
    const QCPRange wholeY = chart->yAxis->range();
    const QList<ChartPoint> wholePoints = GraphPoints(view->Series());
    const QString wholeStatus = view->StatusText();

    if (byKeys) {
        for (int i = 0; i < 6; ++i)
            QTest::keyClick(view, Qt::Key_Plus);
        QTest::keyClick(view, Qt::Key_Right);
    } else {
        // Ten notches in, then 80 pixels to the left, which pulls later rows into view.
        Wheel(chart, 10);
        const QPoint from = ChartCentre(chart);
        QTest::mousePress(chart, Qt::LeftButton, {}, from);
        QTest::mouseMove(chart, from + QPoint(-40, 0));
        QTest::mouseMove(chart, from + QPoint(-80, 0));
        QTest::mouseRelease(chart, Qt::LeftButton, {}, from + QPoint(-80, 0));
        // A drag redraws through the event loop, once per pass however many moves came.
        QCoreApplication::processEvents();
    }
    const QCPRange zoomed = chart->xAxis->range();
    QVERIFY2(zoomed.size() < wholeX.size() / 4, qPrintable(QString::number(zoomed.size())));
    QVERIFY2(zoomed.center() > wholeX.center(), "moved towards the end of the log");
    const QList<ChartPoint> points = GraphPoints(view->Series());
    QVERIFY(points.size() >= 2);
    QVERIFY(PointsAreRows(points, lines));
    // One row beyond either edge, all others inside.
    QVERIFY(points.front().X < zoomed.lower && points[1].X >= zoomed.lower);
    QVERIFY(points.back().X > zoomed.upper && points[points.size() - 2].X <= zoomed.upper);
    // The rows just beyond the edges are drawn but not counted as shown, and damaged lines are not
    // in lines at all, so neither adds to the number.
    size_t inView = 0;
    for (const int64_t line : lines)
        inView += zoomed.contains(double(line)) ? 1 : 0;
    QCOMPARE(
        view->StatusText(),
        QStringLiteral("Rows shown: %1 of 100000. Lines skipped: 2 (the first is line 502).").arg(inView));

    if (byKeys) {
        QTest::keyClick(view, Qt::Key_Home);
    } else {
        QTest::mouseDClick(chart, Qt::LeftButton, {}, ChartCentre(chart));
    }
    // The ranges are compared exactly, so undoing the zoom step by step with rounding errors would
    // not pass.
    QCOMPARE(chart->xAxis->range(), wholeX);
    QCOMPARE(chart->yAxis->range(), wholeY);
    QCOMPARE(GraphPoints(view->Series()), wholePoints);
    QCOMPARE(view->StatusText(), wholeStatus);
}

// Close enough, every row of the stretch is drawn as it is, with its neighbours beyond the edges.
void TestFormLogView::ZoomedInFarEnoughShowsEveryRow()
{
    TestWorkspace ws;
    const QString fileName = ws.FilePath(QStringLiteral("log.csv"));
    std::vector<int64_t> lines;
    QVERIFY(WriteLog(fileName, 50000, {1000}, lines));
    LogChooser chooser(fileName);
    QWidget parent;
    QPointer<TFormLogView> view = OpenPastLog(&parent);
    QVERIFY(view);
    QVERIFY(QTest::qWaitForWindowExposed(view));

    // Edges at halves fall between lines, so no row lies on an edge. Setting the range draws
    // nothing by itself; replot does.
    view->Chart()->xAxis->setRange(950.5, 1050.5);
    view->Chart()->replot();

    QList<ChartPoint> expected;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] >= 950 && lines[i] <= 1051)
            expected.append({double(lines[i]), NetWeight(int(i))});
    QCOMPARE(GraphPoints(view->Series()), expected);
    QCOMPARE(view->StatusText(),
             QStringLiteral("Rows shown: 99 of 50000. Lines skipped: 1 (the first is line 1002)."));
}

void TestFormLogView::FileThatCannotBeShownIsExplained_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("contents"); // none: no such file
    QTest::newRow("missing") << "2026-12-16-08-00-00-gr.csv" << QByteArray();
    // An empty QByteArray built from "" is not null, which is how the test tells an empty file
    // from a missing one.
    QTest::newRow("empty") << "empty.csv" << QByteArray("");
    QTest::newRow("another program's CSV") << "other.csv" << QByteArray("Date,Weight\n2026-12-16,750\n");
    // The length is given because the data holds zero bytes, at the first of which a plain string
    // would end.
    QTest::newRow("binary") << "picture.csv" << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
}

// The reason goes to the operator through ShowMessage, and no window opens.
void TestFormLogView::FileThatCannotBeShownIsExplained()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, contents);
    TestWorkspace ws;
    const QString fileName = ws.FilePath(name);
    if (!contents.isNull())
        QVERIFY(WriteFile(fileName, contents));
    // The reader's own words are the expected message, so this test holds whatever the wording as
    // long as the file is named.
    const QString reason = CsvLogReader::Read(fileName).Error;
    QVERIFY(reason.contains(fileName));
    LogChooser chooser(fileName);
    QWidget parent;

    QCOMPARE(OpenPastLog(&parent), nullptr);

    QCOMPARE(ws.Messages, QStringList{reason});
    QVERIFY(OpenViews().isEmpty());
    QVERIFY(parent.findChildren<TFormLogView*>().isEmpty());
}

void TestFormLogView::CancelOpensNothing()
{
    TestWorkspace ws;
    // A null string stands for a cancelled chooser.
    LogChooser chooser{QString()};
    QWidget parent;
    QCOMPARE(OpenPastLog(&parent), nullptr);
    QCOMPARE(chooser.Titles.size(), 1);
    QVERIFY(ws.Messages.isEmpty());
    QVERIFY(OpenViews().isEmpty());
}

// Each log has its own window; closing one gives its rows back and leaves the others.
void TestFormLogView::ClosingDeletesTheWindow()
{
    TestWorkspace ws;
    const QString fileName = ws.FilePath(QStringLiteral("log.csv"));
    std::vector<int64_t> lines;
    QVERIFY(WriteLog(fileName, 10, {}, lines));
    LogChooser chooser(fileName);
    QWidget parent;
    QPointer<TFormLogView> first = OpenPastLog(&parent);
    QPointer<TFormLogView> second = OpenPastLog(&parent);
    QVERIFY(first && second && first != second);
    QCOMPARE(OpenViews().size(), 2);

    QVERIFY(first->close());
    // close returns before the object is gone. The event loop has to run for the deletion to
    // happen and clear the QPointer.
    QTRY_VERIFY(!first);
    QVERIFY(second);
    QCOMPARE(OpenViews(), QList<TFormLogView*>{second});
}

QTEST_MAIN(TestFormLogView)
#include "tst_FormLogView.moc"
