#include "TextPanel.h"

#include <QPainter>
#include <QStyle>

TextPanel::TextPanel(QWidget* parent, int flags) : QWidget(parent), Flags(flags)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TextPanel::setText(const QString& text)
{
    if (text == Text)
        return;
    Text = text;
    update();
}

QSize TextPanel::sizeHint() const
{
    return {minimumWidth(), fontMetrics().height()};
}

QSize TextPanel::minimumSizeHint() const
{
    return sizeHint();
}

void TextPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), Flags, palette(), isEnabled(), Text, foregroundRole());
}
