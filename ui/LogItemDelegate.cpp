/*
 * Fills the highlight behind a selected cell, then draws the text in the matching palette colour.
 * The base class's paint is not called, so an icon, check mark or font given through other model
 * roles does not appear.
 */
#include "LogItemDelegate.h"

#include <QPainter>

void LogItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool selected = option.state & QStyle::State_Selected;
    if (selected)
        painter->fillRect(option.rect, option.palette.brush(QPalette::Highlight));
    const QString text = index.data(Qt::DisplayRole).toString();
    // The margins count before the width test: a 100 px wide cell leaves 94 px, so a text of 95 px
    // is elided.
    const QRect textRect = option.rect.adjusted(3, 0, -3, 0);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    // Only a text wider than its column needs the cost of eliding.
    if (option.fontMetrics.horizontalAdvance(text) <= textRect.width()) {
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        return;
    }
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      option.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width()));
}
