#pragma once

#include <tuple>

#include <QPixmap>
#include <QScrollBar>

// A scroll bar that keeps a picture of itself. The log table's horizontal bar is repainted with
// every batch of new rows although nothing about it changes, and the style takes about half a
// millisecond to draw it: while the mouse is away, an unchanged bar is painted from the picture.
class SteadyScrollBar : public QScrollBar
{
    Q_OBJECT

public:
    explicit SteadyScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Everything the picture depends on.
    using Look = std::tuple<QSize, qreal, int, int, int, int, int, int, qint64>;

    QPixmap Picture;
    Look PictureLook;
};
