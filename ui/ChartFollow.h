#pragma once

#include <QObject>

class QCustomPlot;

// Whether the live chart follows the newest points or stays where the operator put it. The mouse
// wheel zooms around the cursor and dragging pans, through QCustomPlot's own interactions; any move
// of the axes that is not the chart's own fitting starts exploring, and a double click on the chart
// or Follow() returns to following. The owner draws: fitted to the points while following, the
// axes left alone while exploring.
class ChartFollow : public QObject
{
    Q_OBJECT

public:
    // Sets the chart's interactions up; lives as long as the chart.
    explicit ChartFollow(QCustomPlot* chart);

    bool Following() const { return IsFollowing; }

    // Fits the axes to the plotted points: the chart's own move, which leaves the state as it is.
    void FitAxes();

    // Returns to following, if exploring; FollowingChanged tells the owner to fit and draw.
    void Follow();

Q_SIGNALS:
    void FollowingChanged(bool following);

private:
    void AxisMoved();

    QCustomPlot* Chart;
    bool IsFollowing = true;
    bool Fitting = false;
};
