/*
 * Draws one line of text inside a small margin; both size hints come from the font and the minimum
 * width, so a new text needs only update().
 */
#include "StatusPanel.h"

#include <QPainter>

namespace {

constexpr int Margin = 2; // px left and right of the text

} // namespace

StatusPanel::StatusPanel(const QString& text, QWidget* parent) : QWidget(parent), Text(text)
{
    // Ignored makes the layout disregard the width hint and give whatever room is left.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void StatusPanel::setText(const QString& text)
{
    if (text == Text)
        return;
    Text = text;
    update();
}

QSize StatusPanel::sizeHint() const
{
    return {minimumWidth(), fontMetrics().height()};
}

QSize StatusPanel::minimumSizeHint() const
{
    return sizeHint();
}

void StatusPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawText(rect().adjusted(Margin, 0, -Margin, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     Text);
}
