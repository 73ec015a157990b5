#include "ChartPlot.h"

#include <QScopedValueRollback>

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
    DrawnRanges = AxisRanges();
}

// replot() returns at once while mReplotting is set, and replot(rpQueuedReplot) queues nothing while
// mReplotQueued is; both are restored after the handler.
template <typename Handler> void ChartPlot::WithoutReplot(Handler handler)
{
    {
        const QScopedValueRollback replotting(mReplotting, true);
        const QScopedValueRollback queued(mReplotQueued, true);
        handler();
    }
    // Something the handler set off may have drawn already (a double click that returns to
    // following redraws at once); a drag's moves between two frames are painted together.
    if (AxisRanges() != DrawnRanges)
        update();
}

void ChartPlot::resizeEvent(QResizeEvent* event)
{
    WithoutReplot([&] { QCustomPlot::resizeEvent(event); });
    update();
}

void ChartPlot::mousePressEvent(QMouseEvent* event)
{
    WithoutReplot([&] { QCustomPlot::mousePressEvent(event); });
}

void ChartPlot::mouseMoveEvent(QMouseEvent* event)
{
    WithoutReplot([&] { QCustomPlot::mouseMoveEvent(event); });
}

void ChartPlot::mouseReleaseEvent(QMouseEvent* event)
{
    WithoutReplot([&] { QCustomPlot::mouseReleaseEvent(event); });
}

void ChartPlot::mouseDoubleClickEvent(QMouseEvent* event)
{
    WithoutReplot([&] { QCustomPlot::mouseDoubleClickEvent(event); });
}

void ChartPlot::wheelEvent(QWheelEvent* event)
{
    WithoutReplot([&] { QCustomPlot::wheelEvent(event); });
}

QList<QCPRange> ChartPlot::AxisRanges() const
{
    QList<QCPRange> ranges;
    for (const QCPAxisRect* axisRect : axisRects())
        for (const QCPAxis* axis : axisRect->axes())
            ranges.append(axis->range());
    return ranges;
}
