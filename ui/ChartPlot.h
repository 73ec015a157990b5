#pragma once

#include "QCustomPlotHeader.h"

// The graph window's chart. At every replot QCustomPlot draws its layers into a buffer of the
// chart's size, cleared to transparent, and each repaint then fills the window with the background
// and blends that buffer over it: three passes over every pixel besides the drawing itself, which
// cost more than the drawing. Redraw() has the layers drawn straight into the window instead, the
// way QCustomPlot draws them onto any other painter.
class ChartPlot : public QCustomPlot
{
    Q_OBJECT

public:
    explicit ChartPlot(QWidget* parent = nullptr);

    // Lays the chart out and draws it into the window now.
    void Redraw();

protected:
    void paintEvent(QPaintEvent* event) override;
};
