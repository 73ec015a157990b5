#include "LogHeaderView.h"

#include <QEvent>

LogHeaderView::LogHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
}

void LogHeaderView::setModel(QAbstractItemModel* model)
{
    if (QAbstractItemModel* old = this->model())
        disconnect(old, &QAbstractItemModel::headerDataChanged, this, nullptr);
    QHeaderView::setModel(model);
    Measured = QSize();
    if (model)
        connect(model, &QAbstractItemModel::headerDataChanged, this, [this] { Measured = QSize(); });
}

QSize LogHeaderView::sizeHint() const
{
    if (Measured.isValid())
        return Measured;
    const QSize size = QHeaderView::sizeHint();
    if (count() > 0)
        Measured = size;
    return size;
}

void LogHeaderView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        Measured = QSize();
    QHeaderView::changeEvent(event);
}
