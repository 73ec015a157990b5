#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "ChartPlot.h"
#include "UiTestSupport.h"

namespace {

// The layer the graph window puts its line on; a plain QCustomPlot gets one in the same place.
QCPLayer* PointsLayer(QCustomPlot& chart)
{
    if (auto* plot = qobject_cast<ChartPlot*>(&chart))
        return plot->PointsLayer();
    chart.addLayer(QStringLiteral("points"), chart.layer(QStringLiteral("axes")), QCustomPlot::limAbove);
    return chart.layer(QStringLiteral("points"));
}

// Sets a chart up as the graph window does and gives it a line through ups and downs.
void Plot(QCustomPlot& chart)
{
    chart.setBackground(Qt::white);
    chart.setPlottingHint(QCP::phFastPolylines, true);
    chart.setAutoAddPlottableToLegend(false);
    QCPGraph* series = chart.addGraph();
    series->setLayer(PointsLayer(chart));
    series->setPen(QPen(Qt::blue, 2));
    series->setAntialiased(false);
    for (int i = 1; i <= 100; ++i)
        series->addData(i, 1000.0 + (i * 37) % 211 - (i % 7) * 20.0);
    chart.rescaleAxes();
}

QImage Picture(QWidget& widget)
{
    // Images of different formats do not compare as equal, so each picture is brought to the same
    // one, without alpha.
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A window holding one plotted chart, shown and drawn.
struct ShownChart
{
    ShownChart()
    {
        auto* layout = new QHBoxLayout(&Window);
        Chart->setMinimumSize(420, 300);
        layout->addWidget(Chart);
        Plot(*Chart);
    }
    bool Show()
    {
        Window.show();
        if (!QTest::qWaitForWindowExposed(&Window))
            return false;
        Chart->Redraw();
        QCoreApplication::processEvents();
        return true;
    }

    QWidget Window;
    ChartPlot* Chart = new ChartPlot;
};

// What QCustomPlot itself draws with the chart's points and ranges.
QImage AsQCustomPlotDraws(ChartPlot& chart)
{
    QCustomPlot plain;
    plain.setFixedSize(chart.size());
    Plot(plain);
    plain.graph(0)->data()->set(*chart.graph(0)->data());
    plain.xAxis->setRange(chart.xAxis->range());
    plain.yAxis->setRange(chart.yAxis->range());
    plain.replot();
    return Picture(plain);
}

// held is the state of the buttons after the event, so a release passes none. sendEvent returns
// once the handler has run, which leaves only the paints it asked for to the event loop.
void SendMouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void SendWheel(QWidget* widget, QPointF at, int steps)
{
    // The angle is in eighths of a degree, 120 for a usual notch: steps = 2 sends 240 and steps =
    // -1 sends -120.
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// What the operator does to the chart in a test of interactions.
enum class Gesture
{
    ZoomIn,
    ZoomOut,
    Drag,
    DoubleClick,
    Resize,
};

// What changes between two redraws in a test of what a redraw draws.
enum class Change
{
    PointsWithinTheAxes,
    AxesMoved,
    Resized,
};

} // namespace

class TestChartPlot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void InteractionsPaintOnceWithoutBufferedReplot_data();
    void InteractionsPaintOnceWithoutBufferedReplot();
    void RedrawCostsWhatChanged_data();
    void RedrawCostsWhatChanged();
    void LooksAsQCustomPlotDrawsIt()
    {
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* plain = new QCustomPlot;
        auto* chart = new ChartPlot;
        for (QCustomPlot* c : {plain, static_cast<QCustomPlot*>(chart)}) {
            c->setFixedSize(420, 300);
            layout->addWidget(c);
            Plot(*c);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        plain->replot();
        chart->Redraw();
        const QImage expected = plain->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(chart->grab().toImage().convertToFormat(QImage::Format_RGB32), expected);

        // And again after the line has moved on.
        for (QCustomPlot* c : {plain, static_cast<QCustomPlot*>(chart)}) {
            c->graph(0)->data()->removeBefore(11);
            for (int i = 101; i <= 110; ++i)
                c->graph(0)->addData(i, 900.0 + i);
            c->rescaleAxes();
        }
        plain->replot();
        chart->Redraw();
        const QImage moved = plain->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY(moved != expected);
        QCOMPARE(chart->grab().toImage().convertToFormat(QImage::Format_RGB32), moved);
    }
};

void TestChartPlot::InteractionsPaintOnceWithoutBufferedReplot_data()
{
    QTest::addColumn<Gesture>("gesture");
    // Tells whether the gesture changes the axis ranges. A resize leaves them alone but still
    // needs a paint, so the test treats it apart.
    QTest::addColumn<bool>("moves");
    QTest::newRow("wheel in") << Gesture::ZoomIn << true;
    QTest::newRow("wheel out") << Gesture::ZoomOut << true;
    QTest::newRow("drag") << Gesture::Drag << true;
    QTest::newRow("double click") << Gesture::DoubleClick << false;
    QTest::newRow("resize") << Gesture::Resize << false;
}

// QCustomPlot's handlers move the axes and replot into buffers the chart never shows; here the chart
// is painted once instead, as QCustomPlot would show the new ranges.
void TestChartPlot::InteractionsPaintOnceWithoutBufferedReplot()
{
    QFETCH(Gesture, gesture);
    QFETCH(bool, moves);
    ShownChart shown;
    ChartPlot* chart = shown.Chart;
    chart->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    QVERIFY(shown.Show());

    const QSignalSpy replots(chart, &QCustomPlot::beforeReplot);
    const PaintCounter counter(chart);
    const QCPRange x = chart->xAxis->range();
    const QCPRange y = chart->yAxis->range();
    const QPointF at = chart->axisRect()->center() + QPointF(60, -40);
    const double xAt = chart->xAxis->pixelToCoord(at.x());
    const double yAt = chart->yAxis->pixelToCoord(at.y());
    switch (gesture) {
    case Gesture::ZoomIn:
    case Gesture::ZoomOut:
        SendWheel(chart, at, gesture == Gesture::ZoomIn ? 2 : -1);
        break;
    case Gesture::Drag:
        SendMouse(chart, QEvent::MouseButtonPress, at, Qt::LeftButton);
        for (int step = 1; step <= 4; ++step)
            SendMouse(chart, QEvent::MouseMove, at + QPointF(-10 * step, 5 * step), Qt::LeftButton);
        SendMouse(chart, QEvent::MouseButtonRelease, at + QPointF(-40, 20), Qt::NoButton);
        break;
    case Gesture::DoubleClick:
        SendMouse(chart, QEvent::MouseButtonPress, at, Qt::LeftButton);
        SendMouse(chart, QEvent::MouseButtonRelease, at, Qt::NoButton);
        SendMouse(chart, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
        SendMouse(chart, QEvent::MouseButtonRelease, at, Qt::NoButton);
        break;
    case Gesture::Resize:
        shown.Window.resize(shown.Window.width() + 80, shown.Window.height() + 30);
        break;
    }
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    QCOMPARE(replots.count(), 0);
    QCOMPARE(counter.Paints, moves || gesture == Gesture::Resize ? 1 : 0);
    QCOMPARE(chart->xAxis->range() != x || chart->yAxis->range() != y, moves);
    switch (gesture) {
    case Gesture::ZoomIn:
    case Gesture::ZoomOut:
        // Around the cursor: the point under it stays there.
        QVERIFY(gesture == Gesture::ZoomIn ? chart->xAxis->range().size() < x.size()
                                           : chart->xAxis->range().size() > x.size());
        QVERIFY(qAbs(chart->xAxis->pixelToCoord(at.x()) - xAt) < 1e-9 * x.size());
        QVERIFY(qAbs(chart->yAxis->pixelToCoord(at.y()) - yAt) < 1e-9 * y.size());
        break;
    case Gesture::Drag:
        // The point that was under the cursor moved along with it.
        QVERIFY(qAbs(chart->xAxis->coordToPixel(xAt) - (at.x() - 40)) < 0.5);
        QVERIFY(qAbs(chart->yAxis->coordToPixel(yAt) - (at.y() + 20)) < 0.5);
        break;
    default:
        break;
    }

    // The window shows what QCustomPlot would draw with the ranges it has now.
    QCOMPARE(Picture(*chart), AsQCustomPlotDraws(*chart));
}

void TestChartPlot::RedrawCostsWhatChanged_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("laidOut");
    QTest::newRow("points within the axes") << Change::PointsWithinTheAxes << false;
    QTest::newRow("axes moved") << Change::AxesMoved << true;
    QTest::newRow("resized") << Change::Resized << true;
}

// While the size and the axes stay, a redraw draws the points over the kept picture of the rest,
// without laying the chart out; either way the window shows what QCustomPlot draws.
void TestChartPlot::RedrawCostsWhatChanged()
{
    QFETCH(Change, change);
    QFETCH(bool, laidOut);
    ShownChart shown;
    ChartPlot* chart = shown.Chart;
    QVERIFY(shown.Show());
    chart->Redraw(); // the same frame again: its picture is kept from now on

    const QSignalSpy layouts(chart, &QCustomPlot::afterLayout);
    QCPGraph* series = chart->graph(0);
    switch (change) {
    case Change::PointsWithinTheAxes:
        series->data()->removeBefore(30);
        series->addData(101, 1100.0);
        break;
    case Change::AxesMoved:
        series->addData(101, 5000.0);
        chart->rescaleAxes();
        break;
    case Change::Resized:
        shown.Window.resize(shown.Window.width() + 80, shown.Window.height() + 30);
        QCoreApplication::processEvents();
        break;
    }
    const PaintCounter counter(chart);
    chart->Redraw();
    QCOMPARE(counter.Paints, 1);
    QCOMPARE(!layouts.isEmpty(), laidOut);

    const QImage expected = AsQCustomPlotDraws(*chart);
    QCOMPARE(Picture(*chart), expected);

    // And again with nothing changed (the picture above was a paint too): the same picture,
    // without laying the chart out.
    const auto layoutsBefore = layouts.count();
    chart->Redraw();
    QCOMPARE(layouts.count(), layoutsBefore);
    QCOMPARE(Picture(*chart), expected);
}

QTEST_MAIN(TestChartPlot)
#include "tst_ChartPlot.moc"
