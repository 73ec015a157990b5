/*
 * Paints the bar from a kept pixmap and has the style draw it anew only when a value in Look
 * differs from those stored with the picture.
 */
#include "SteadyScrollBar.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

SteadyScrollBar::SteadyScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent)
{
}

void SteadyScrollBar::paintEvent(QPaintEvent* event)
{
    // Hovered or pressed parts are drawn by the scroll bar itself, which alone knows them.
    if (underMouse() || isSliderDown()) {
        // Dropped here, so the first paint after the mouse has left draws a fresh picture.
        Picture = QPixmap();
        QScrollBar::paintEvent(event);
        return;
    }
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    const Look look{size(),           devicePixelRatio(), option.minimum,     option.maximum,
                    option.sliderPosition, option.singleStep, option.pageStep, int(option.state),
                    palette().cacheKey()};
    if (Picture.isNull() || look != PictureLook) {
        // Sized in device pixels: a bar of 200 by 16 at ratio 1.5 gets 300 by 24, while painting
        // goes on in widget coordinates.
        Picture = QPixmap(size() * devicePixelRatio());
        Picture.setDevicePixelRatio(devicePixelRatio());
        Picture.fill(palette().color(QPalette::Window));
        QPainter painter(&Picture);
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
        PictureLook = look;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, Picture);
}

void SteadyScrollBar::changeEvent(QEvent* event)
{
    // Look does not hold the style, so a change of style has to drop the picture itself.
    if (event->type() == QEvent::StyleChange)
        Picture = QPixmap();
    QScrollBar::changeEvent(event);
}
