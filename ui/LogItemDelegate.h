#pragma once

#include <QStyledItemDelegate>

// Paints the log table's cells as plain one-line text. The style's own item painting lays every
// cell out as rich text with elision, which made each redraw of the table cost milliseconds;
// the log only ever holds short single-line texts.
class LogItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
