#include "ChartFollow.h"

#include <QScopedValueRollback>

#include "QCustomPlotHeader.h"

ChartFollow::ChartFollow(QCustomPlot* chart) : QObject(chart), Chart(chart)
{
    Chart->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    QCPAxisRect* axisRect = Chart->axisRect();
    axisRect->setRangeDrag(Qt::Horizontal | Qt::Vertical);
    axisRect->setRangeZoom(Qt::Horizontal | Qt::Vertical);
    axisRect->setRangeDragAxes(Chart->xAxis, Chart->yAxis);
    axisRect->setRangeZoomAxes(Chart->xAxis, Chart->yAxis);
    for (QCPAxis* axis : {Chart->xAxis, Chart->yAxis})
        connect(axis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, &ChartFollow::AxisMoved);
    connect(Chart, &QCustomPlot::mouseDoubleClick, this, &ChartFollow::Follow);
}

void ChartFollow::FitAxes()
{
    const QScopedValueRollback fitting(Fitting, true);
    Chart->rescaleAxes();
}

void ChartFollow::Follow()
{
    if (IsFollowing)
        return;
    IsFollowing = true;
    Q_EMIT FollowingChanged(true);
}

void ChartFollow::AxisMoved()
{
    if (Fitting || !IsFollowing)
        return;
    IsFollowing = false;
    Q_EMIT FollowingChanged(false);
}
