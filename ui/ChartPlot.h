#pragma once

#include <optional>

#include <QList>
#include <QPixmap>
#include <QSize>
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
//
// A redraw costs what changed: while the frame (the chart's size and the axes' ranges) stays as the
// last paint drew it, only the layer of the points (and any above it) is drawn, over a kept picture
// of the layers below, without laying the chart out again. A frame that moved is laid out and drawn
// whole, straight into the window; its picture is kept at the first paint that finds it unmoved.
class ChartPlot : public QCustomPlot
{
    Q_OBJECT

public:
    explicit ChartPlot(QWidget* parent = nullptr);

    // Draws the chart into the window now, as much of it as changed.
    void Redraw();

    // The layer for the plotted points: a plottable on it is redrawn alone while the frame stays;
    // anything on the other layers only when the frame moves. It lies above the axes (QCustomPlot's
    // own layer for plottables lies below them), so that the kept picture holds everything but the
    // points: a line that crosses a tick mark covers it.
    QCPLayer* PointsLayer() const { return Points; }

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
    // What the picture of the layers below the points depends on.
    struct Frame
    {
        QSize Size;
        qreal PixelRatio = 1;
        QList<QCPRange> Ranges;

        bool operator==(const Frame&) const = default;
    };

    template <typename Handler> void WithoutReplot(Handler handler);
    QList<QCPRange> AxisRanges() const;
    Frame CurrentFrame() const;
    void DrawWhole(QCPPainter& painter);
    void KeepFramePicture();

    QCPLayer* Points = nullptr;
    std::optional<Frame> DrawnFrame; // the frame as the last paint drew it
    QPixmap FramePicture;            // the layers below the points in DrawnFrame; null while none is kept
};
