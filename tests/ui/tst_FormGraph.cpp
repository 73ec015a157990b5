#include <algorithm>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QImage>
#include <QRegularExpression>
#include <QStatusBar>
#include <QSvgRenderer>
#include <QTest>
#include <QXmlStreamReader>
#include <QScopeGuard>

#include "Startup.h"
#include "UiTestSupport.h"
#include "UnitGraph.h"
#include "UnitLogView.h"
#include "UnitMain.h"
#include "ChooseLogFile.h"
#include "model/ChartPoints.h"
#include "model/LogRow.h"
#include "persistence/CsvLog.h"
#include "ui_UnitGraph.h"
#include "ui_UnitMain.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// A line of weights with two lone extremes: a spike up at index 4321 and one down at index 777.
double SpikyWeight(int i)
{
    return i == 4321 ? 5000.0 : i == 777 ? -3000.0 : 500.0 + (i % 977) / 10.0;
}

// Plots SpikyWeight(0) to SpikyWeight(appended - 1), keeping at most `maximum`, and redraws; returns
// the same points kept by a store of the test's own, to compare the drawn copy with.
ChartPoints PlotSpikyWeights(TFormGraph& graph, int maximum, int appended)
{
    graph.Controls().SpinEditMaxXValues->setValue(maximum);
    ChartPoints expected;
    for (int i = 0; i < appended; ++i) {
        graph.AppendPoint(SpikyWeight(i));
        expected.Append(SpikyWeight(i));
        if (expected.Count() > maximum)
            expected.RemoveFirst();
    }
    graph.FlushReplot();
    return expected;
}

QList<ChartPoint> GraphPoints(const QCPGraph* series)
{
    QList<ChartPoint> points;
    for (auto it = series->data()->constBegin(); it != series->data()->constEnd(); ++it)
        points.append({it->key, it->value});
    return points;
}

// Whether the picture has a pixel of the line's blue within `radius` pixels of `at`.
bool BlueNear(const QImage& image, QPointF at, int radius)
{
    for (int dx = -radius; dx <= radius; ++dx)
        for (int dy = -radius; dy <= radius; ++dy) {
            const QColor c = image.pixelColor(int(at.x()) + dx, int(at.y()) + dy);
            if (c.blue() > 180 && c.red() < 120 && c.green() < 120)
                return true;
        }
    return false;
}

QList<ChartPoint> ToList(const std::vector<ChartPoint>& points)
{
    return QList<ChartPoint>(points.begin(), points.end());
}

// Sets or clears a directory's immutable flag, under which not even root may create a file in it.
bool SetImmutable(const QString& path, bool immutable)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Why a new file in `directory` cannot be written, as the system says it; empty when it can.
QString WhyNotWritable(const QString& directory)
{
    QFile probe(directory + QStringLiteral("/probe"));
    if (probe.open(QIODevice::WriteOnly)) {
        probe.remove();
        return QString();
    }
    return probe.errorString();
}

// Answers the picture dialog with `answer` and keeps what it was asked.
struct PictureDialog
{
    explicit PictureDialog(QString answer) : Answer(std::move(answer))
    {
        SetSelectSaveFileHandler([this](const QString& title, const QString& suggested) {
            Titles.append(title);
            Suggested.append(suggested);
            return Answer;
        });
    }
    ~PictureDialog() { SetSelectSaveFileHandler({}); }

    QString Answer;
    QStringList Titles;
    QStringList Suggested;
};

} // namespace

class TestFormGraph : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void StartsWithDefaultsWithoutSettingsFile();
    void ChartLooksAsLaidOut();
    void PointsAreNumberedFromOne();
    void TrimsAtTheMaximum_data();
    void TrimsAtTheMaximum();
    void LoweringTheMaximumDropsOnePointPerAppend();
    void ClearRestartsTheNumbering();
    void AxesFollowThePoints();
    void DrawsTheDecimatedPointsWithTheFullRanges_data();
    void DrawsTheDecimatedPointsWithTheFullRanges();
    void ResizingDecimatesForTheNewWidth();
    void LoneExtremesShowInTheDrawnChart();
    void HiddenChartLeavesTheGraphAlone();
    void MinimizedChartLeavesTheGraphAlone();
    void PointsThatComeTogetherAreDrawnOnce();
    void DensePointsAreDrawnWithAThinPen_data();
    void DensePointsAreDrawnWithAThinPen();
    void SavesABitmapNamedByStampAndUnit_data();
    void SavesABitmapNamedByStampAndUnit();
    void FailedBitmapSaveIsReportedAndStatusStays();
    void SavesThePictureShownByItsExtension_data();
    void SavesThePictureShownByItsExtension();
    void RefusesAnUnknownPictureType_data();
    void RefusesAnUnknownPictureType();
    void FailedPictureSaveNamesTheFileAndWritesNothing_data();
    void FailedPictureSaveNamesTheFileAndWritesNothing();
    void PictureDialogStartsInTheOutputDirectory();
    void OpenLogShowsAPastLogFromTheOutputDirectory();
    void ToggleSettings_data();
    void ToggleSettings();
    void SettingsRoundTrip();
    void ReadsAndClampsItsSettings();
    void ClosingHidesAndSaves();
};

void TestFormGraph::StartsWithDefaultsWithoutSettingsFile()
{
    TestWorkspace ws;
    TFormGraph graph;
    Ui::TFormGraph& c = graph.Controls();
    QCOMPARE(graph.windowTitle(), QStringLiteral("Graph"));
    QVERIFY(graph.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(graph.minimumWidth(), 546);
    QCOMPARE(graph.size(), QSize(800, 600));
    QCOMPARE(graph.pos(), QPoint(0, 0));
    QCOMPARE(graph.minimumHeight(), 0);
    QCOMPARE(c.PanelSettings->height(), 0);
    QCOMPARE(c.BitBtnToggleSettings->text(), QStringLiteral("Hide settings"));
    QCOMPARE(c.SpinEditMaxXValues->value(), 100);
    QCOMPARE(c.SpinEditMaxXValues->minimum(), 1);
    QCOMPARE(c.SpinEditMaxXValues->maximum(), 999999999);
    QCOMPARE(graph.StatusText(), QStringLiteral("Graph status"));
    QCOMPARE(graph.PointCount(), 0);
    QCOMPARE(c.ButtonSaveBMP->text(), QStringLiteral("Save BMP"));
    QCOMPARE(c.ButtonClearGraph->text(), QStringLiteral("Clear"));
    QCOMPARE(c.ButtonSavePicture->text(), QStringLiteral("Save picture..."));
    QVERIFY(graph.Following());
    QCOMPARE(graph.FollowStateText(), QStringLiteral("Following"));
    QCOMPARE(graph.FollowButton()->text(), QStringLiteral("Follow"));
    QVERIFY(!graph.FollowButton()->isEnabled());
    QCOMPARE(c.LabelNumberOfMaxXValues->text(), QStringLiteral("Max number of X records"));
    QCOMPARE(c.GroupBoxSettings->title(), QStringLiteral("Settings"));
    QVERIFY(ws.Messages.isEmpty());
}

void TestFormGraph::ChartLooksAsLaidOut()
{
    TestWorkspace ws;
    TFormGraph graph;
    Ui::TFormGraph& c = graph.Controls();
    graph.show();
    QVERIFY(QTest::qWaitForWindowExposed(&graph));
    QCOMPARE(c.PanelMenu->height(), 34);
    const QList<std::pair<QPushButton*, int>> buttons{
        {c.ButtonSaveBMP, 168},
        {c.ButtonClearGraph, 168},
        {c.BitBtnToggleSettings, 196},
        {c.ButtonSavePicture, c.ButtonSavePicture->sizeHint().width()}};
    for (const auto& [button, width] : buttons) {
        QCOMPARE(button->width(), width);
        QCOMPARE(button->font().pixelSize(), 19);
        QVERIFY(button->font().bold());
        QVERIFY(!button->icon().isNull());
    }
    QCOMPARE(c.GroupBoxSettings->font().pixelSize(), 16);

    QCustomPlot* chart = c.Chart;
    QCOMPARE(chart->graphCount(), 1);
    QCOMPARE(graph.ChartLineSeries1(), chart->graph(0));
    QCOMPARE(chart->graph(0)->pen().color(), QColor(Qt::blue));
    QCOMPARE(chart->graph(0)->pen().width(), 2);
    QVERIFY(!chart->graph(0)->antialiased());
    QVERIFY(chart->graph(0)->adaptiveSampling());
    QVERIFY(!chart->legend->visible());
    QCOMPARE(chart->legend->itemCount(), 0);
    QCOMPARE(chart->interactions(), QCP::Interactions(QCP::iRangeDrag | QCP::iRangeZoom));
    QCOMPARE(chart->axisRect()->rangeDrag(), Qt::Horizontal | Qt::Vertical);
    QCOMPARE(chart->axisRect()->rangeZoom(), Qt::Horizontal | Qt::Vertical);
    // The new button keeps the existing ones where they were, and all of them fit the default width.
    QCOMPARE(c.ButtonSavePicture->x(), c.BitBtnToggleSettings->geometry().right() + 3);
    QVERIFY(c.ButtonSavePicture->geometry().right() < c.PanelMenu->width());
    QVERIFY(chart->xAxis->label().isEmpty());
    QVERIFY(chart->yAxis->label().isEmpty());
    const QImage rendered = chart->toPixmap().toImage();
    QCOMPARE(rendered.pixelColor(2, 2), QColor(Qt::white));
}

void TestFormGraph::PointsAreNumberedFromOne()
{
    TestWorkspace ws;
    TFormGraph graph;
    const double values[] = {-20.0, 0.0, 750.0, 12.5};
    for (double y : values)
        graph.AppendPoint(y);
    QCOMPARE(graph.PointCount(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(graph.PointX(i), double(i + 1));
        QCOMPARE(graph.PointY(i), values[i]);
    }
}

void TestFormGraph::TrimsAtTheMaximum_data()
{
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("appended");
    QTest::addColumn<int>("kept");
    QTest::addColumn<double>("firstX");
    QTest::newRow("100 of 150") << 100 << 150 << 100 << 51.0;
    QTest::newRow("below the maximum") << 100 << 60 << 60 << 1.0;
    QTest::newRow("exactly the maximum") << 100 << 100 << 100 << 1.0;
    QTest::newRow("one point") << 1 << 5 << 1 << 5.0;
}

void TestFormGraph::TrimsAtTheMaximum()
{
    QFETCH(int, maximum);
    QFETCH(int, appended);
    QFETCH(int, kept);
    QFETCH(double, firstX);
    TestWorkspace ws;
    TFormGraph graph;
    graph.Controls().SpinEditMaxXValues->setValue(maximum);
    for (int i = 1; i <= appended; ++i)
        graph.AppendPoint(i * 10.0);
    QCOMPARE(graph.PointCount(), kept);
    QCOMPARE(graph.PointX(0), firstX);
    QCOMPARE(graph.PointY(0), firstX * 10.0);
    QCOMPARE(graph.PointX(kept - 1), double(appended));
}

void TestFormGraph::LoweringTheMaximumDropsOnePointPerAppend()
{
    TestWorkspace ws;
    TFormGraph graph;
    for (int i = 0; i < 10; ++i)
        graph.AppendPoint(i);
    graph.Controls().SpinEditMaxXValues->setValue(5);
    QCOMPARE(graph.PointCount(), 10); // nothing goes at once
    graph.AppendPoint(99);
    QCOMPARE(graph.PointCount(), 10);
    QCOMPARE(graph.PointX(0), 2.0);
    QCOMPARE(graph.PointX(9), 11.0);
}

void TestFormGraph::ClearRestartsTheNumbering()
{
    TestWorkspace ws;
    TFormGraph graph;
    graph.Controls().ButtonClearGraph->click(); // an empty chart still reports
    QCOMPARE(graph.StatusText(), QStringLiteral("Graph status : Cleared."));
    graph.SetStatusText("Graph status");

    for (int i = 0; i < 7; ++i)
        graph.AppendPoint(i);
    graph.Controls().SpinEditMaxXValues->setValue(3);
    graph.Controls().ButtonClearGraph->click();
    QCOMPARE(graph.PointCount(), 0);
    QCOMPARE(graph.StatusText(), QStringLiteral("Graph status : Cleared."));
    QCOMPARE(graph.Controls().SpinEditMaxXValues->value(), 3);
    graph.AppendPoint(-5);
    QCOMPARE(graph.PointCount(), 1);
    QCOMPARE(graph.PointX(0), 1.0);
    QCOMPARE(graph.PointY(0), -5.0);
    // After a Clear the limit holds again.
    for (int i = 0; i < 5; ++i)
        graph.AppendPoint(i);
    QCOMPARE(graph.PointCount(), 3);
}

void TestFormGraph::AxesFollowThePoints()
{
    TestWorkspace ws;
    TFormGraph graph;
    graph.show();
    QVERIFY(QTest::qWaitForWindowExposed(&graph));
    graph.Controls().SpinEditMaxXValues->setValue(50);
    for (int i = 0; i < 80; ++i)
        graph.AppendPoint(i % 2 ? 300.0 : -40.0);
    graph.FlushReplot();
    QCustomPlot* chart = graph.Controls().Chart;
    QCOMPARE(chart->xAxis->range().lower, 31.0);
    QCOMPARE(chart->xAxis->range().upper, 80.0);
    QCOMPARE(chart->yAxis->range().lower, -40.0);
    QCOMPARE(chart->yAxis->range().upper, 300.0);
    // The coalesced redraw comes by itself once the event loop runs.
    graph.AppendPoint(500.0);
    QTRY_COMPARE(chart->yAxis->range().upper, 500.0);
}

void TestFormGraph::DrawsTheDecimatedPointsWithTheFullRanges_data()
{
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("appended");
    QTest::newRow("100 points, all drawn") << 100 << 100;
    QTest::newRow("30,000 points") << 30000 << 30000;
    QTest::newRow("10,000 of 14,000, ring wrapped") << 10000 << 14000;
}

void TestFormGraph::DrawsTheDecimatedPointsWithTheFullRanges()
{
    QFETCH(int, maximum);
    QFETCH(int, appended);
    TestWorkspace ws;
    TFormGraph graph;
    graph.show();
    QVERIFY(QTest::qWaitForWindowExposed(&graph));
    const ChartPoints expected = PlotSpikyWeights(graph, maximum, appended);

    QCustomPlot* chart = graph.Controls().Chart;
    const int columns = chart->axisRect()->width();
    QVERIFY(columns > 500);
    const QList<ChartPoint> drawn = GraphPoints(graph.ChartLineSeries1());
    QCOMPARE(drawn, ToList(expected.Decimated(columns)));
    if (maximum <= 4 * columns)
        QCOMPARE(drawn.size(), maximum); // every point
    else
        QVERIFY(drawn.size() <= 4 * columns);

    // The axes span the full data, as if every point were drawn.
    double low = graph.PointY(0), high = low;
    for (int i = 0; i < graph.PointCount(); ++i) {
        low = std::min(low, graph.PointY(i));
        high = std::max(high, graph.PointY(i));
    }
    QCOMPARE(chart->xAxis->range().lower, graph.PointX(0));
    QCOMPARE(chart->xAxis->range().upper, double(appended));
    QCOMPARE(chart->yAxis->range().lower, low);
    QCOMPARE(chart->yAxis->range().upper, high);
}

void TestFormGraph::ResizingDecimatesForTheNewWidth()
{
    TestWorkspace ws;
    TFormGraph graph;
    graph.show();
    QVERIFY(QTest::qWaitForWindowExposed(&graph));
    const ChartPoints expected = PlotSpikyWeights(graph, 50000, 50000);
    QCustomPlot* chart = graph.Controls().Chart;
    const int wide = chart->axisRect()->width();
    QCOMPARE(GraphPoints(graph.ChartLineSeries1()), ToList(expected.Decimated(wide)));

    // The chart redraws itself after a resize, and the copy follows the new width.
    graph.resize(560, 400);
    QTRY_VERIFY(chart->axisRect()->width() < wide - 100);
    QTRY_COMPARE(GraphPoints(graph.ChartLineSeries1()),
                 ToList(expected.Decimated(chart->axisRect()->width())));
    QCOMPARE(chart->yAxis->range().upper, 5000.0);
    QCOMPARE(chart->yAxis->range().lower, -3000.0);
}

void TestFormGraph::LoneExtremesShowInTheDrawnChart()
{
    TestWorkspace ws;
    TFormGraph graph;
    graph.show();
    QVERIFY(QTest::qWaitForWindowExposed(&graph));
    PlotSpikyWeights(graph, 30000, 30000);
    QCustomPlot* chart = graph.Controls().Chart;
    const QImage picture = chart->grab().toImage();

    // Each spike is one point in 30,000, far less than a pixel, yet its needle is drawn up to its tip.
    const double band = chart->yAxis->coordToPixel(550.0);
    for (const auto& [x, y] : {std::pair{778.0, -3000.0}, std::pair{4322.0, 5000.0}}) {
        const QPointF tip(chart->xAxis->coordToPixel(x), chart->yAxis->coordToPixel(y));
        QVERIFY2(BlueNear(picture, tip, 2), qPrintable(QString::number(x)));
        QVERIFY2(BlueNear(picture, QPointF(tip.x(), (tip.y() + band) / 2), 2),
                 qPrintable(QString::number(x)));
    }
    // Away from the needles, above and below the band, nothing is drawn.
    const double between = chart->xAxis->coordToPixel(2500.0);
    QVERIFY(!BlueNear(picture, QPointF(between, chart->yAxis->coordToPixel(3000.0)), 2));
    QVERIFY(!BlueNear(picture, QPointF(between, chart->yAxis->coordToPixel(-2000.0)), 2));
    QVERIFY(BlueNear(picture, QPointF(between, band), 2));
}

void TestFormGraph::HiddenChartLeavesTheGraphAlone()
{
    TestWorkspace ws;
    TFormGraph graph;
    for (int i = 0; i < 30; ++i)
        graph.AppendPoint(i);
    QCoreApplication::processEvents();
    QTest::qWait(100); // longer than a frame
    QVERIFY(graph.ChartLineSeries1()->data()->isEmpty());
    // Showing the window draws what came meanwhile.
    graph.show();
    QVERIFY(QTest::qWaitForWindowExposed(&graph));
    QCOMPARE(graph.ChartLineSeries1()->data()->size(), 30);
    QCOMPARE(graph.Controls().Chart->xAxis->range().upper, 30.0);
}

void TestFormGraph::MinimizedChartLeavesTheGraphAlone()
{
    TestWorkspace ws;
    TFormGraph graph;
    graph.show();
    QVERIFY(QTest::qWaitForWindowExposed(&graph));
    graph.AppendPoint(1.0);
    graph.FlushReplot();
    graph.setWindowState(Qt::WindowMinimized);
    for (int i = 0; i < 30; ++i)
        graph.AppendPoint(i);
    QTest::qWait(250); // longer than two frames
    QCOMPARE(graph.ChartLineSeries1()->data()->size(), 1);
    // Restoring the window draws what came meanwhile.
    graph.setWindowState(Qt::WindowNoState);
    QTRY_COMPARE(graph.ChartLineSeries1()->data()->size(), 31);
    QCOMPARE(graph.Controls().Chart->xAxis->range().upper, 31.0);
}

void TestFormGraph::PointsThatComeTogetherAreDrawnOnce()
{
    TestWorkspace ws;
    TFormGraph graph;
    graph.show();
    QVERIFY(QTest::qWaitForWindowExposed(&graph));
    graph.FlushReplot();
    QCoreApplication::processEvents();
    const PaintCounter counter(graph.Controls().Chart);
    for (int i = 0; i < 500; ++i) {
        graph.AppendPoint(i);
        if (i % 100 == 0)
            QCoreApplication::processEvents(); // appended while the redraw is pending: they join it
    }
    QTRY_COMPARE(graph.ChartLineSeries1()->data()->size(), 100);
    QTest::qWait(250); // two more frames: nothing new, nothing drawn
    QCOMPARE(counter.Paints, 1);
    QCOMPARE(graph.Controls().Chart->xAxis->range().upper, 500.0);
}

void TestFormGraph::DensePointsAreDrawnWithAThinPen_data()
{
    QTest::addColumn<int>("appended");
    QTest::addColumn<double>("zoomedTo"); // the share of the points in view; 1: following
    QTest::addColumn<bool>("thin");
    QTest::newRow("100 points") << 100 << 1.0 << false;
    QTest::newRow("30,000 points, 40 a pixel column") << 30000 << 1.0 << false;
    QTest::newRow("200,000 points, over 250 a column") << 200000 << 1.0 << true;
    QTest::newRow("200,000 points, a tenth in view") << 200000 << 0.1 << false;
    QTest::newRow("200,000 points, half in view") << 200000 << 0.5 << true;
}

// Where every pixel column holds a run of points, a 2-pixel and a 1-pixel line look alike: the
// cheap cosmetic pen is used there, the 2-pixel pen wherever the line's segments show.
void TestFormGraph::DensePointsAreDrawnWithAThinPen()
{
    QFETCH(int, appended);
    QFETCH(double, zoomedTo);
    QFETCH(bool, thin);
    TestWorkspace ws;
    TFormGraph graph;
    graph.show();
    QVERIFY(QTest::qWaitForWindowExposed(&graph));
    PlotSpikyWeights(graph, appended, appended);
    QCustomPlot* chart = graph.Controls().Chart;
    if (zoomedTo < 1) {
        chart->xAxis->setRange(1, 1 + zoomedTo * appended);
        QVERIFY(!graph.Following());
        graph.FlushReplot();
    }
    const QPen pen = graph.ChartLineSeries1()->pen();
    QCOMPARE(pen.color(), QColor(Qt::blue));
    QCOMPARE(pen.isCosmetic(), thin);
    QCOMPARE(pen.widthF(), thin ? 0.0 : 2.0);

    // Back to a few points: the 2-pixel pen again.
    graph.Controls().ButtonClearGraph->click();
    for (int i = 0; i < 10; ++i)
        graph.AppendPoint(i);
    graph.FlushReplot();
    QCOMPARE(graph.ChartLineSeries1()->pen(), QPen(Qt::blue, 2));
}

void TestFormGraph::SavesABitmapNamedByStampAndUnit_data()
{
    QTest::addColumn<bool>("useDg");
    QTest::addColumn<QString>("directorySuffix");
    QTest::newRow("gr, no trailing slash") << false << "";
    QTest::newRow("dg, trailing slash") << true << "/";
}

void TestFormGraph::SavesABitmapNamedByStampAndUnit()
{
    QFETCH(bool, useDg);
    QFETCH(QString, directorySuffix);
    TestWorkspace ws;
    CreateForms();
    QVERIFY(QDir().mkdir("shots"));
    FormMain->Controls().EditOutputPath->setText(ws.FilePath("shots") + directorySuffix);
    // The unit is taken at the moment of saving.
    FormMain->Controls().CheckBoxUseDgOrGr->setChecked(useDg);
    FormGraph->resize(640, 400);
    FormGraph->show();
    QVERIFY(QTest::qWaitForWindowExposed(FormGraph));
    for (int i = 0; i < 30; ++i)
        FormGraph->AppendPoint(i * i);

    FormGraph->Controls().ButtonSaveBMP->click();
    QVERIFY(ws.Messages.isEmpty());
    const QStringList files = QDir(ws.FilePath("shots")).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    const QRegularExpression name(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}-\\d{2}-\\d{2}-\\d{2})-%1\\.bmp$").arg(useDg ? "dg" : "gr"));
    const QRegularExpressionMatch match = name.match(files.first());
    QVERIFY2(match.hasMatch(), qPrintable(files.first()));
    QCOMPARE(FormGraph->StatusText(), "Graph status : " + match.captured(1) + " photo saved.");

    const QImage image(ws.FilePath("shots/" + files.first()));
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), FormGraph->Controls().Chart->size());
    QCOMPARE(ReadFile(ws.FilePath("shots/" + files.first())).left(2), QByteArray("BM"));
    DestroyForms();
}

void TestFormGraph::FailedBitmapSaveIsReportedAndStatusStays()
{
    TestWorkspace ws;
    CreateForms();
    FormMain->Controls().EditOutputPath->setText(ws.FilePath("missing"));
    FormGraph->show();
    FormGraph->Controls().ButtonSaveBMP->click();
    QCOMPARE(FormGraph->StatusText(), QStringLiteral("Graph status"));
    QCOMPARE(ws.Messages.size(), 1);
    QVERIFY2(ws.Messages.first().contains(ws.FilePath("missing") + "/"), qPrintable(ws.Messages.first()));
    QVERIFY2(ws.Messages.first().contains("No such file or directory"), qPrintable(ws.Messages.first()));
    DestroyForms();
}

void TestFormGraph::SavesThePictureShownByItsExtension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::newRow("png") << "chart.png"
                         << "png";
    QTest::newRow("PNG in capitals") << "CHART.PNG"
                                     << "png";
    QTest::newRow("svg") << "chart.svg"
                         << "svg";
    QTest::newRow("Svg mixed") << "Chart.Svg"
                               << "svg";
    QTest::newRow("pdf") << "chart.pdf"
                         << "pdf";
    QTest::newRow("PDF, a dotted name") << "shift.2.PDF"
                                        << "pdf";
}

// Each type written whole and readable, of the chart as shown: here a zoomed view, which the save
// leaves as it is.
void TestFormGraph::SavesThePictureShownByItsExtension()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    TestWorkspace ws;
    TFormGraph graph;
    graph.resize(640, 400);
    graph.show();
    QVERIFY(QTest::qWaitForWindowExposed(&graph));
    PlotSpikyWeights(graph, 5000, 5000);
    ChartPlot* chart = graph.Controls().Chart;
    chart->xAxis->scaleRange(0.5, 4000);
    const QCPRange x = chart->xAxis->range();
    QVERIFY(!graph.Following());
    const QString path = ws.FilePath(name);
    PictureDialog dialog(path);

    graph.Controls().ButtonSavePicture->click();
    QVERIFY2(ws.Messages.isEmpty(), qPrintable(ws.Messages.join(u'\n')));
    QCOMPARE(dialog.Titles, QStringList{QStringLiteral("Save picture")});
    QCOMPARE(graph.StatusText(), "Graph status : picture saved as " + name + ".");
    QCOMPARE(QDir(ws.Path()).entryList(QDir::Files), QStringList{name}); // nothing left beside it
    QCOMPARE(chart->xAxis->range(), x);
    QVERIFY(!graph.Following());

    const QByteArray bytes = ReadFile(path);
    if (type == "png") {
        QVERIFY(bytes.startsWith("\x89PNG\r\n\x1a\n"));
        const QImage image(path);
        QCOMPARE(image.size(), chart->size());
        // The zoomed view: the spike's needle up to its tip, and the band, where the window has them.
        const QPointF tip(chart->xAxis->coordToPixel(4322), chart->yAxis->coordToPixel(5000));
        QVERIFY(BlueNear(image, tip, 2));
        QVERIFY(BlueNear(image, QPointF(tip.x(), chart->yAxis->coordToPixel(2500)), 2));
        QVERIFY(
            BlueNear(image, QPointF(chart->xAxis->coordToPixel(3000), chart->yAxis->coordToPixel(550)), 2));
        QVERIFY(
            !BlueNear(image, QPointF(chart->xAxis->coordToPixel(3000), chart->yAxis->coordToPixel(2500)), 2));
    } else if (type == "svg") {
        QXmlStreamReader xml(bytes);
        QVERIFY(xml.readNextStartElement());
        QCOMPARE(xml.name(), QStringLiteral("svg"));
        while (!xml.atEnd())
            xml.readNext();
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        const QSvgRenderer svg(path);
        QVERIFY(svg.isValid());
        QCOMPARE(svg.viewBox(), chart->rect());
        QVERIFY(bytes.contains("Net weight chart"));
    } else {
        QVERIFY(bytes.startsWith("%PDF-"));
        QVERIFY(bytes.trimmed().endsWith("%%EOF"));
        // One page of the chart's size, in points.
        const QRegularExpressionMatch page =
            QRegularExpression(QStringLiteral("/MediaBox \\[0 0 (\\S+) (\\S+)\\]"))
                .match(QString::fromLatin1(bytes));
        QVERIFY(page.hasMatch());
        QCOMPARE(page.captured(1).toDouble(), double(chart->width()));
        QCOMPARE(page.captured(2).toDouble(), double(chart->height()));
    }
}

void TestFormGraph::RefusesAnUnknownPictureType_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("bmp (Save BMP's own)") << "chart.bmp";
    QTest::newRow("jpg") << "chart.jpg";
    QTest::newRow("no extension") << "chart";
    QTest::newRow("a dot and nothing") << "chart.";
    QTest::newRow("png inside the name") << "chart.png.txt";
}

void TestFormGraph::RefusesAnUnknownPictureType()
{
    QFETCH(QString, name);
    TestWorkspace ws;
    TFormGraph graph;
    graph.show();
    graph.AppendPoint(5);
    PictureDialog dialog(ws.FilePath(name));
    graph.Controls().ButtonSavePicture->click();
    QCOMPARE(ws.Messages.size(), 1);
    QCOMPARE(ws.Messages.first(), QStringLiteral("Cannot save the chart to \"%1\": the name must end in "
                                                 ".png, .svg or .pdf.")
                                      .arg(ws.FilePath(name)));
    QVERIFY(QDir(ws.Path()).entryList(QDir::Files).isEmpty());
    QCOMPARE(graph.StatusText(), QStringLiteral("Graph status"));
}

void TestFormGraph::FailedPictureSaveNamesTheFileAndWritesNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing directory") << "missing/chart.png"
                                       << "No such file or directory";
    QTest::newRow("directory is a file") << "file.txt/chart.svg"
                                         << "Not a directory";
    QTest::newRow("read-only directory") << "locked/chart.pdf"
                                         << "";
}

// The failure, named with the file and the reason, never reads as a success, and leaves nothing.
void TestFormGraph::FailedPictureSaveNamesTheFileAndWritesNothing()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    TestWorkspace ws;
    QVERIFY(WriteFile("file.txt", "kept"));
    QVERIFY(QDir().mkdir("locked"));
    const QString locked = ws.FilePath("locked");
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    const auto unlock = qScopeGuard([&] {
        SetImmutable(locked, false);
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    if (reason.isEmpty()) {
        // Root writes into a read-only directory; not into an immutable one.
        if (WhyNotWritable(locked).isEmpty() && !SetImmutable(locked, true))
            QSKIP("no way to keep this user from writing into a directory here");
        reason = WhyNotWritable(locked);
        QVERIFY(!reason.isEmpty());
    }
    TFormGraph graph;
    graph.show();
    graph.AppendPoint(5);
    PictureDialog dialog(ws.FilePath(name));
    graph.Controls().ButtonSavePicture->click();
    QCOMPARE(ws.Messages.size(), 1);
    QVERIFY2(ws.Messages.first().startsWith("Cannot save the chart to \"" + ws.FilePath(name) + "\": "),
             qPrintable(ws.Messages.first()));
    QVERIFY2(ws.Messages.first().contains(reason), qPrintable(ws.Messages.first()));
    QCOMPARE(graph.StatusText(), QStringLiteral("Graph status"));
    QCOMPARE(QDir(ws.Path()).entryList(QDir::Files), QStringList{QStringLiteral("file.txt")});
    QVERIFY(QDir(QStringLiteral("locked")).isEmpty());
    QCOMPARE(ReadFile("file.txt"), QByteArray("kept"));
}

// The dialog offers a stamped PNG name in the output directory, then the directory of the last
// picture; Cancel writes nothing and says nothing.
void TestFormGraph::PictureDialogStartsInTheOutputDirectory()
{
    TestWorkspace ws;
    QVERIFY(QDir().mkdir("shots"));
    QVERIFY(QDir().mkdir("elsewhere"));
    TFormGraph graph;
    graph.BitmapPlaceOf = [&] { return TFormGraph::BitmapPlace{ws.FilePath("shots"), QStringLiteral("dg")}; };
    graph.show();
    graph.AppendPoint(5);
    PictureDialog dialog{QString()};
    graph.Controls().ButtonSavePicture->click();
    QCOMPARE(dialog.Suggested.size(), 1);
    const QRegularExpression stamped("^" + QRegularExpression::escape(ws.FilePath("shots")) +
                                     "/\\d{4}-\\d{2}-\\d{2}-\\d{2}-\\d{2}-\\d{2}-dg\\.png$");
    QVERIFY2(stamped.match(dialog.Suggested.last()).hasMatch(), qPrintable(dialog.Suggested.last()));
    QVERIFY(ws.Messages.isEmpty());
    QCOMPARE(graph.StatusText(), QStringLiteral("Graph status"));
    QVERIFY(QDir(ws.FilePath("shots")).isEmpty());

    dialog.Answer = ws.FilePath("elsewhere/chart.svg");
    graph.Controls().ButtonSavePicture->click();
    QVERIFY(QFile::exists(dialog.Answer));
    dialog.Answer.clear();
    graph.Controls().ButtonSavePicture->click();
    QCOMPARE(dialog.Suggested.size(), 3);
    QVERIFY2(dialog.Suggested.last().startsWith(ws.FilePath("elsewhere") + "/"),
             qPrintable(dialog.Suggested.last()));
    QVERIFY(dialog.Suggested.last().endsWith("-dg.png"));
}

// "Open log..." asks for a file starting in the output directory and opens the log in a window of
// its own; cancelled, it opens nothing.
void TestFormGraph::OpenLogShowsAPastLogFromTheOutputDirectory()
{
    TestWorkspace ws;
    QVERIFY(QDir().mkdir("logs"));
    const QString file = ws.FilePath("logs/2026-12-16-08-00-00-gr.csv");
    std::vector<LogRow::Row> rows;
    for (int i = 0; i < 3; ++i) {
        StatusRecord record;
        record.ContainerNumber = i;
        record.Weight = 100 * i;
        rows.push_back(LogRow::Build(record, false, {QDate(2026, 12, 16), QTime(8, 0, i)}));
    }
    QVERIFY(!CsvLog::Append(file, LogRow::ColumnCaptions(), rows));

    TFormGraph graph;
    graph.BitmapPlaceOf = [&] { return TFormGraph::BitmapPlace{ws.FilePath("logs"), QStringLiteral("gr")}; };
    graph.show();
    QStringList startedIn;
    QString answer = file;
    const auto restore = qScopeGuard([] { SetChooseLogFileHandler({}); });
    SetChooseLogFileHandler([&](const QString&, const QString& directory) {
        startedIn.append(directory);
        return answer;
    });
    QVERIFY(!graph.Controls().ButtonOpenLog->accessibleDescription().isEmpty());
    graph.Controls().ButtonOpenLog->click();
    QCOMPARE(startedIn, QStringList{ws.FilePath("logs")});
    const QList<TFormLogView*> views = graph.findChildren<TFormLogView*>();
    QCOMPARE(views.size(), 1);
    QVERIFY2(views.first()->windowTitle().startsWith(QStringLiteral("2026-12-16-08-00-00-gr.csv")),
             qPrintable(views.first()->windowTitle()));
    QVERIFY(ws.Messages.isEmpty());

    answer.clear();
    graph.Controls().ButtonOpenLog->click();
    QCOMPARE(graph.findChildren<TFormLogView*>().size(), 1);
}

void TestFormGraph::ToggleSettings_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("heightBefore");
    QTest::addColumn<QString>("captionAfter");
    QTest::addColumn<int>("minimumAfter");
    QTest::addColumn<int>("panelAfter");
    QTest::addColumn<int>("heightAfter");
    QTest::newRow("fold a 250 high window") << "Hide settings" << 250 << "Show settings" << 170 << 0 << 250;
    QTest::newRow("open a 200 high window") << "Show settings" << 200 << "Hide settings" << 240 << 70 << 240;
    QTest::newRow("open a 500 high window") << "Show settings" << 500 << "Hide settings" << 240 << 70 << 500;
    QTest::newRow("other caption folds") << "whatever" << 300 << "Show settings" << 170 << 0 << 300;
}

void TestFormGraph::ToggleSettings()
{
    QFETCH(QString, caption);
    QFETCH(int, heightBefore);
    QFETCH(QString, captionAfter);
    QFETCH(int, minimumAfter);
    QFETCH(int, panelAfter);
    QFETCH(int, heightAfter);
    TestWorkspace ws;
    TFormGraph graph;
    graph.Controls().BitBtnToggleSettings->setText(caption);
    graph.resize(800, heightBefore);
    graph.Controls().BitBtnToggleSettings->click();
    QCOMPARE(graph.Controls().BitBtnToggleSettings->text(), captionAfter);
    QCOMPARE(graph.minimumHeight(), minimumAfter);
    QCOMPARE(graph.Controls().PanelSettings->height(), panelAfter);
    QCOMPARE(graph.height(), heightAfter);
}

void TestFormGraph::SettingsRoundTrip()
{
    TestWorkspace ws;
    {
        TFormGraph graph;
        graph.resize(700, 450);
        graph.move(30, 60);
        graph.Controls().SpinEditMaxXValues->setValue(2500);
        graph.BitBtnToggleSettingsClick(); // fold: "Show settings", 0, 170
        graph.show();
        QVERIFY(graph.close());
    }
    QCOMPARE(ReadFile("Settings.ini"), QByteArray("[FormGraph]\n"
                                                  "Width=700\n"
                                                  "Height=450\n"
                                                  "Top=60\n"
                                                  "Left=30\n"
                                                  "SettingsCaption=\"Show settings\"\n"
                                                  "Constraints.MinHeight=170\n"
                                                  "PanelSettings.Height=0\n"
                                                  "SpinEditMaxXValues=2500\n"));
    TFormGraph again;
    QCOMPARE(again.size(), QSize(700, 450));
    QCOMPARE(again.pos(), QPoint(30, 60));
    QCOMPARE(again.Controls().BitBtnToggleSettings->text(), QStringLiteral("Show settings"));
    QCOMPARE(again.minimumHeight(), 170);
    QCOMPARE(again.Controls().PanelSettings->height(), 0);
    QCOMPARE(again.Controls().SpinEditMaxXValues->value(), 2500);
    // It reopens in the state it was closed in: one click opens the panel.
    again.BitBtnToggleSettingsClick();
    QCOMPARE(again.Controls().PanelSettings->height(), 70);
}

void TestFormGraph::ReadsAndClampsItsSettings()
{
    TestWorkspace ws;
    QVERIFY(WriteFile("Settings.ini", "[formgraph]\nSpinEditMaxXValues=0\nPanelSettings.Height=70\n"
                                      "Constraints.MinHeight=240\nSettingsCaption=\"Hide settings\"\n"));
    TFormGraph graph;
    QCOMPARE(graph.Controls().SpinEditMaxXValues->value(), 1);
    QCOMPARE(graph.Controls().PanelSettings->height(), 70);
    QCOMPARE(graph.minimumHeight(), 240);

    QVERIFY(WriteFile("Settings.ini", "[FormGraph]\nWidth=640\nHeight=abc\nSpinEditMaxXValues=7\n"));
    TFormGraph broken;
    QCOMPARE(broken.width(), 640);
    QCOMPARE(broken.height(), 600);                             // the bad value's default
    QCOMPARE(broken.Controls().SpinEditMaxXValues->value(), 7); // read after the bad one
    QCoreApplication::processEvents();
    QCOMPARE(ws.Messages.size(), 1);
    QVERIFY2(ws.Messages.first().contains("Height") && ws.Messages.first().contains("\"abc\""),
             qPrintable(ws.Messages.first()));
}

void TestFormGraph::ClosingHidesAndSaves()
{
    TestWorkspace ws;
    TFormGraph graph;
    graph.show();
    graph.AppendPoint(1);
    graph.AppendPoint(2);
    QVERIFY(graph.close());
    QVERIFY(!graph.isVisible());
    QCOMPARE(graph.PointCount(), 2);
    QVERIFY(ReadFile("Settings.ini").startsWith("[FormGraph]\n"));

    // A settings file that cannot be written is reported; the window still closes.
    QVERIFY(QFile::remove("Settings.ini"));
    QVERIFY(QDir().mkdir("Settings.ini"));
    graph.show();
    QVERIFY(graph.close());
    QVERIFY(!graph.isVisible());
    QCOMPARE(ws.Messages.size(), 1);
    QVERIFY2(ws.Messages.first().contains(ws.FilePath("Settings.ini")), qPrintable(ws.Messages.first()));
}

QTEST_MAIN(TestFormGraph)
#include "tst_FormGraph.moc"
