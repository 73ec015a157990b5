#include "ChartPlot.h"

ChartPlot::ChartPlot(QWidget* parent) : QCustomPlot(parent)
{
}

void ChartPlot::Redraw()
{
    repaint();
}

void ChartPlot::paintEvent(QPaintEvent*)
{
    QCPPainter painter(this);
    if (!painter.isActive())
        return;
    if (mBackgroundBrush.style() != Qt::NoBrush)
        painter.fillRect(mViewport, mBackgroundBrush);
    draw(&painter); // lays out, then draws the background picture and every layer
}
