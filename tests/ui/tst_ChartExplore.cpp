// Exploring the live chart: a zoom or a pan leaves the newest points to come without moving the view,
// and Follow or a double click returns to them.

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include "ChartPlot.h"
#include "UiTestSupport.h"
#include "UnitGraph.h"
#include "model/ChartPoints.h"
#include "ui_UnitGraph.h"

namespace {

// The same index gives the same value, so the test can rebuild what it fed in. Values rise from
// 500.0 to 597.6 and start over each 977 points, except for a peak of 5000 at index 4321 and a dip
// to -3000 at index 777. X counts from 1, so the peak lies at x 4322 and the dip at x 778.
double Weight(int i)
{
    return i == 4321 ? 5000.0 : i == 777 ? -3000.0 : 500.0 + (i % 977) / 10.0;
}

// The graph window shown at its default size, and the points it keeps, kept alike by the test.
class ShownGraph
{
public:
    // The limit is set before the first point arrives. The window must really be on screen, since
    // Columns() reads the width of the laid-out axis rectangle. A QVERIFY here would leave only
    // the constructor, so failure ends the program instead.
    explicit ShownGraph(int maximum)
    {
        Graph.Controls().SpinEditMaxXValues->setValue(maximum);
        Graph.show();
        if (!QTest::qWaitForWindowExposed(&Graph))
            qFatal("the graph window was not shown");
    }

    // Gives each value to the graph and to the test's own list, then trims that list to the limit
    // in the spin box. One removal is enough because one point is added at a time. Appended runs
    // on across calls, so a second call continues the series of Weight() rather than repeating it.
    void Append(int count)
    {
        for (int i = 0; i < count; ++i) {
            const double y = Weight(Appended++);
            Graph.AppendPoint(y);
            Expected.Append(y);
            if (Expected.Count() > Graph.Controls().SpinEditMaxXValues->value())
                Expected.RemoveFirst();
        }
    }

    ChartPlot* Chart() { return Graph.Controls().Chart; }
    int Columns() { return Chart()->axisRect()->width(); }

    // Reads the copy held by the plotted series, which can be far smaller than the points the
    // graph keeps; PointCount() gives the latter.
    QList<ChartPoint> Drawn() const
    {
        QList<ChartPoint> points;
        const auto data = Graph.ChartLineSeries1()->data();
        for (auto it = data->constBegin(); it != data->constEnd(); ++it)
            points.append({it->key, it->value});
        return points;
    }

    // What the graph should draw of the points: all of them, or the stretch in view.
    QList<ChartPoint> ExpectedAll() { return ToList(Expected.Decimated(Columns())); }
    // Takes the range the chart has at the moment of the call, so the expectation moves with the
    // view. A view that shifted by mistake would still match, which is why the tests compare the
    // axis ranges separately.
    QList<ChartPoint> ExpectedInView()
    {
        const QCPRange x = Chart()->xAxis->range();
        return ToList(Expected.DecimatedBetween(Columns(), x.lower, x.upper));
    }

    TFormGraph Graph;
    // Stays equal to the graph's points only while they are added through Append(); clearing the
    // graph or calling its AppendPoint() directly leaves this list behind.
    ChartPoints Expected;
    // Counts the points ever added, not those kept, and is the index of the next one.
    int Appended = 0;

private:
    static QList<ChartPoint> ToList(const std::vector<ChartPoint>& points)
    {
        return QList<ChartPoint>(points.begin(), points.end());
    }
};

// The held argument is the button state after the event, hence NoButton on a release. sendEvent()
// delivers at once, so the widget has handled the event on return.
void SendMouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void Drag(QWidget* widget, QPointF from, QPointF to)
{
    SendMouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton);
    SendMouse(widget, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    SendMouse(widget, QEvent::MouseMove, to, Qt::LeftButton);
    SendMouse(widget, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

// Follows the sequence Qt delivers for a real double click: the second press arrives as
// MouseButtonDblClick, not as another MouseButtonPress.
void DoubleClick(QWidget* widget, QPointF at)
{
    SendMouse(widget, QEvent::MouseButtonPress, at, Qt::LeftButton);
    SendMouse(widget, QEvent::MouseButtonRelease, at, Qt::NoButton);
    SendMouse(widget, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
    SendMouse(widget, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

// Qt reports 120 units of angle for one notch of a common wheel, positive when turned away from
// the user. So 3 steps send 360 and -1 sends -120.
void Wheel(QWidget* widget, QPointF at, int steps)
{
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// Ways the operator, or a test through the chart's own API, moves the view.
enum class Move
{
    WheelIn,
    WheelOut,
    Drag,
    ScaleX,
    MoveY,
};

// The first three moves go through the widget's events, the last two straight to the axes without
// asking for a replot. Callers check Following() right after this returns, so the graph has to
// notice a changed range without waiting for a repaint. The mouse position is 70 pixels right of
// the centre and 10 below it.
void MoveView(QCustomPlot* chart, Move move)
{
    const QPointF at = chart->axisRect()->center() + QPointF(70, 10);
    switch (move) {
    case Move::WheelIn:
        Wheel(chart, at, 3);
        break;
    case Move::WheelOut:
        Wheel(chart, at, -1);
        break;
    case Move::Drag:
        Drag(chart, at, at + QPointF(120, -30));
        break;
    case Move::ScaleX:
        // Keeps the centre and a quarter of the width: 1 to 12000 becomes about 4501 to 7500.
        chart->xAxis->scaleRange(0.25, chart->xAxis->range().center());
        break;
    case Move::MoveY:
        chart->yAxis->moveRange(-250);
        break;
    }
}

// Never returns null, so callers can use the result directly.
QAccessibleInterface* Accessible(QObject* object)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    if (!accessible)
        qFatal("no accessible interface for %s", qPrintable(object->objectName()));
    return accessible;
}

} // namespace

class TestChartExplore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ZoomOrPanKeepsTheViewWhilePointsCome_data();
    void ZoomOrPanKeepsTheViewWhilePointsCome();
    void FollowReturnsToTheNewestPoints_data();
    void FollowReturnsToTheNewestPoints();
    void ExploringDrawsTheStretchInView_data();
    void ExploringDrawsTheStretchInView();
    void ClearFollowsAgain();
    void ScreenReadersHearTheState();
};

void TestChartExplore::ZoomOrPanKeepsTheViewWhilePointsCome_data()
{
    QTest::addColumn<Move>("move");
    QTest::newRow("wheel in") << Move::WheelIn;
    QTest::newRow("wheel out") << Move::WheelOut;
    QTest::newRow("drag") << Move::Drag;
    QTest::newRow("x axis scaled") << Move::ScaleX;
    QTest::newRow("y axis moved") << Move::MoveY;
}

void TestChartExplore::ZoomOrPanKeepsTheViewWhilePointsCome()
{
    QFETCH(Move, move);
    // Declared before the graph and so destroyed after it: the temporary directory and the message
    // handlers outlast the window.
    TestWorkspace ws;
    ShownGraph g(20000);
    g.Append(12000);
    g.Graph.FlushReplot();
    QCustomPlot* chart = g.Chart();
    const QCPRange followedX = chart->xAxis->range();
    QVERIFY(g.Graph.Following());
    QVERIFY(!g.Graph.FollowButton()->isEnabled());
    QCOMPARE(g.Graph.FollowStateText(), QStringLiteral("Following"));

    MoveView(chart, move);
    QVERIFY(!g.Graph.Following());
    QVERIFY(g.Graph.FollowButton()->isEnabled());
    QCOMPARE(g.Graph.FollowStateText(), QStringLiteral("Exploring"));
    const QCPRange x = chart->xAxis->range();
    const QCPRange y = chart->yAxis->range();
    // Moving the y axis is the one move that leaves the x range as it was.
    QVERIFY(x != followedX || move == Move::MoveY);

    // Points still come and are kept, past the limit too, through the timed and the forced redraw.
    g.Append(6000);
    // Nothing forces this redraw; the event loop that QTRY_VERIFY runs between attempts lets it
    // happen. The size check keeps two empty lists from passing as equal.
    QTRY_VERIFY(g.Graph.ChartLineSeries1()->data()->size() > 0 && g.Drawn() == g.ExpectedInView());
    g.Append(6000);
    g.Graph.FlushReplot();
    // 12000 + 6000 + 6000 makes 24000 points, 4000 over the limit, so the kept ones run from x
    // 4001 to 24000.
    QCOMPARE(g.Graph.PointCount(), 20000);
    QCOMPARE(g.Graph.PointX(0), 4001.0);
    QCOMPARE(g.Graph.PointX(19999), 24000.0);
    QCOMPARE(chart->xAxis->range(), x);
    QCOMPARE(chart->yAxis->range(), y);
    QCOMPARE(g.Drawn(), g.ExpectedInView());
    QVERIFY(!g.Graph.Following());
    QVERIFY(ws.Messages.isEmpty());
}

void TestChartExplore::FollowReturnsToTheNewestPoints_data()
{
    QTest::addColumn<bool>("byButton");
    QTest::newRow("Follow button") << true;
    QTest::newRow("double click on the chart") << false;
}

void TestChartExplore::FollowReturnsToTheNewestPoints()
{
    QFETCH(bool, byButton);
    TestWorkspace ws;
    ShownGraph g(30000);
    g.Append(25000);
    g.Graph.FlushReplot();
    QCustomPlot* chart = g.Chart();
    MoveView(chart, Move::WheelIn);
    QVERIFY(!g.Graph.Following());
    g.Append(15000); // the oldest 10,000 go
    g.Graph.FlushReplot();
    // The zoomed view still ends before the 25000 that was newest when it was made, although x
    // 40000 has arrived since.
    QVERIFY(chart->xAxis->range().upper < 25000);

    if (byButton)
        QTest::mouseClick(g.Graph.FollowButton(), Qt::LeftButton);
    else
        DoubleClick(chart, chart->axisRect()->center());
    QVERIFY(g.Graph.Following());
    QVERIFY(!g.Graph.FollowButton()->isEnabled());
    QCOMPARE(g.Graph.FollowStateText(), QStringLiteral("Following"));
    // The view covers every point kept, to the newest, and the copy is of all of them.
    double low = g.Expected.Y(0), high = low;
    // The peak and the dip are among the dropped points, so the y range has to shrink from -3000
    // to 5000 down to 500 to 597.6. A range that could only grow would fail below.
    for (int i = 0; i < g.Expected.Count(); ++i) {
        low = std::min(low, g.Expected.Y(i));
        high = std::max(high, g.Expected.Y(i));
    }
    QCOMPARE(g.Expected.X(0), 10001.0);
    QCOMPARE(chart->xAxis->range(), QCPRange(10001, 40000));
    QCOMPARE(chart->yAxis->range(), QCPRange(low, high));
    QCOMPARE(g.Drawn(), g.ExpectedAll());

    // And it follows the points to come.
    g.Append(10);
    // No flush here: the timed redraw must move the edge to 40010 by itself.
    QTRY_COMPARE(chart->xAxis->range().upper, 40010.0);
    QVERIFY(g.Graph.Following());
}

// The half values in the third row put both edges between two points, and the last row starts
// beyond the newest point at x 100000.
void TestChartExplore::ExploringDrawsTheStretchInView_data()
{
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<int>("dragBy"); // pixels, after setting the range
    QTest::newRow("400 of 100,000 points") << 50001.0 << 50400.0 << 0;
    QTest::newRow("zoomed in, then dragged") << 50001.0 << 50400.0 << 200;
    QTest::newRow("a third of the points") << 20000.5 << 53333.5 << 0;
    QTest::newRow("zoomed out past the points") << -1e6 << 1e6 << 0;
    QTest::newRow("beside the points") << 200000.0 << 300000.0 << 0;
}

// A zoomed view draws its own stretch in detail: a copy of all the points would leave it a few.
void TestChartExplore::ExploringDrawsTheStretchInView()
{
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(int, dragBy);
    TestWorkspace ws;
    ShownGraph g(100000);
    g.Append(100000);
    g.Graph.FlushReplot();
    ChartPlot* chart = g.Chart();
    chart->xAxis->setRange(from, to);
    chart->Redraw();
    if (dragBy != 0)
        Drag(chart, chart->axisRect()->center(), chart->axisRect()->center() + QPointF(dragBy, 0));
    QVERIFY(!g.Graph.Following());
    // The zoom or the drag repaints the chart, which makes the copy for the stretch in view.
    QTRY_COMPARE(g.Drawn(), g.ExpectedInView());
    const QCPRange x = chart->xAxis->range();
    // A drag shifts the range without changing its width. QCOMPARE compares doubles approximately,
    // which absorbs the rounding of the shift.
    QCOMPARE(x.size(), to - from);
    // Points lie at whole x values, so floor and ceil name the ones at or just outside the edges.
    // The range 50001 to 50400 gives 400 points; a range of 49800.25 to 50199.25 would give 49800
    // to 50200, which is 401.
    if (x.size() < 4 * g.Columns()) {
        // Every point in view is drawn, with the next one beyond each edge.
        QCOMPARE(g.Drawn().front().X, std::floor(x.lower));
        QCOMPARE(g.Drawn().back().X, std::ceil(x.upper));
        QCOMPARE(g.Drawn().size(), qsizetype(std::ceil(x.upper) - std::floor(x.lower) + 1));
    }
}

void TestChartExplore::ClearFollowsAgain()
{
    TestWorkspace ws;
    ShownGraph g(1000);
    g.Append(800);
    g.Graph.FlushReplot();
    MoveView(g.Chart(), Move::Drag);
    QVERIFY(!g.Graph.Following());

    g.Graph.Controls().ButtonClearGraph->click();
    QVERIFY(g.Graph.Following());
    QVERIFY(!g.Graph.FollowButton()->isEnabled());
    QCOMPARE(g.Graph.PointCount(), 0);
    // Bypasses Append() because Expected still holds the 800 points from before the clear. X
    // starts again at 1, and the highest value comes second, so the y range cannot simply follow
    // the last point.
    for (double y : {10.0, 30.0, 20.0})
        g.Graph.AppendPoint(y);
    g.Graph.FlushReplot();
    QCOMPARE(g.Chart()->xAxis->range(), QCPRange(1, 3));
    QCOMPARE(g.Chart()->yAxis->range(), QCPRange(10, 30));
}

// The Follow button, the state panel and the chart tell screen readers whether the chart follows.
void TestChartExplore::ScreenReadersHearTheState()
{
    TestWorkspace ws;
    ShownGraph g(1000);
    g.Append(500);
    g.Graph.FlushReplot();
    QAbstractButton* follow = g.Graph.FollowButton();
    QLabel* state = g.Graph.Controls().StatusBar->findChild<QLabel*>(QStringLiteral("StatusPanelFollow"));
    QVERIFY(state);
    QAccessibleInterface* button = Accessible(follow);
    QCOMPARE(button->role(), QAccessible::Button);
    QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Follow"));
    QVERIFY(!button->text(QAccessible::Description).isEmpty());
    QVERIFY(!follow->toolTip().isEmpty());

    struct Expected
    {
        bool Disabled;
        QString State;
        QString ChartStarts;
    };
    // A failed check returns from the lambda only; the test is marked as failed but runs on. The
    // chart's description is compared by its beginning, leaving the rest of its wording free.
    const auto check = [&](const Expected& e) {
        QCOMPARE(bool(button->state().disabled), e.Disabled);
        QCOMPARE(Accessible(state)->text(QAccessible::Name), e.State);
        const QString description = Accessible(g.Chart())->text(QAccessible::Description);
        QVERIFY2(description.startsWith(e.ChartStarts), qPrintable(description));
        QCOMPARE(Accessible(g.Chart())->text(QAccessible::Name), QStringLiteral("Net weight chart"));
    };
    check({true, QStringLiteral("Following"), QStringLiteral("Follows the newest points")});
    MoveView(g.Chart(), Move::WheelIn);
    check({false, QStringLiteral("Exploring"), QStringLiteral("Exploring")});
    // Reachable from the keyboard: Space on the focused button follows again.
    follow->setFocus();
    // A Qt button clicks when Space is released, and keyClick() sends both the press and the
    // release.
    QTest::keyClick(follow, Qt::Key_Space);
    check({true, QStringLiteral("Following"), QStringLiteral("Follows the newest points")});
}

QTEST_MAIN(TestChartExplore)
#include "tst_ChartExplore.moc"
