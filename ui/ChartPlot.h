#pragma once

#include <QList>
#include <QString>

#include "QCustomPlotHeader.h"

// The graph window's chart. At every replot QCustomPlot draws its layers into a buffer of the
// chart's size, cleared to transparent, and each repaint then fills the window with the background
// and blends that buffer over it: three passes over every pixel besides the drawing itself, which
// cost more than the drawing. Redraw() has the layers drawn straight into the window instead, the
// way QCustomPlot draws them onto any other painter.
//
// QCustomPlot's own handlers of the mouse (range drag and zoom) and of a resize replot into those
// buffers, which this chart never shows, and the repaint that follows draws everything once more.
// Here their replots are skipped, and the chart is repainted once when they moved the axes.
class ChartPlot : public QCustomPlot
{
    Q_OBJECT

public:
    explicit ChartPlot(QWidget* parent = nullptr);

    // Lays the chart out and draws it into the window now.
    void Redraw();

    // Writes the chart, at its current size, as PNG, SVG or PDF by the file name's extension, in any
    // case. Returns the error text, naming the file and the reason, empty on success; a failed save
    // leaves no file behind and an existing one as it was.
    QString SavePicture(const QString& fileName);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    template <typename Handler> void WithoutReplot(Handler handler);
    QList<QCPRange> AxisRanges() const;

    QList<QCPRange> DrawnRanges; // the axes' ranges as the last paint drew them
};
