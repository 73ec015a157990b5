#include "LogTableModel.h"

#include <utility>

LogTableModel::LogTableModel(QObject* parent) : QAbstractTableModel(parent) {}

const std::array<QString, LogRow::ColumnCount>& LogTableModel::ColumnCaptions()
{
    return LogRow::ColumnCaptions();
}

void LogTableModel::AppendRow(LogRow::Row row)
{
    const int position = int(LogRows.size());
    beginInsertRows(QModelIndex(), position, position);
    LogRows.push_back(std::move(row));
    endInsertRows();
}

void LogTableModel::Clear()
{
    if (LogRows.empty())
        return;
    // Keeps the vector's capacity: the table fills up to the same autosave count again.
    beginResetModel();
    LogRows.clear();
    endResetModel();
}

int LogTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(LogRows.size());
}

int LogTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : LogRow::ColumnCount;
}

QVariant LogTableModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || size_t(index.row()) >= LogRows.size() ||
        index.column() >= LogRow::ColumnCount)
        return QVariant();
    return LogRows[size_t(index.row())][size_t(index.column())];
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= LogRow::ColumnCount)
        return QVariant();
    return ColumnCaptions()[size_t(section)];
}
