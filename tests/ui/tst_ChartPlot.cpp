#include <QHBoxLayout>
#include <QTest>

#include "ChartPlot.h"

namespace {

// Sets a chart up as the graph window does and gives it a line through ups and downs.
void Plot(QCustomPlot& chart)
{
    chart.setBackground(Qt::white);
    chart.setPlottingHint(QCP::phFastPolylines, true);
    chart.setAutoAddPlottableToLegend(false);
    QCPGraph* series = chart.addGraph();
    series->setPen(QPen(Qt::blue, 2));
    series->setAntialiased(false);
    for (int i = 1; i <= 100; ++i)
        series->addData(i, 1000.0 + (i * 37) % 211 - (i % 7) * 20.0);
    chart.rescaleAxes();
}

} // namespace

class TestChartPlot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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

QTEST_MAIN(TestChartPlot)
#include "tst_ChartPlot.moc"
