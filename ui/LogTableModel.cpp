/*
 * Stores each row at once but shows rows to the views in batches. AppendRow only adds to LogRows;
 * ShowPendingRows then announces everything from ShownRows up to the vector's size as one
 * insertion. rowCount and data go by ShownRows, so views never learn of a row before its
 * announcement. With Batching::OwnTimer the first waiting row starts the timer; otherwise
 * ShowPendingRows has to be called from outside.
 */
#include "LogTableModel.h"

#include <utility>

LogTableModel::LogTableModel(QObject* parent, Batching batching)
    : QAbstractTableModel(parent), RowBatching(batching)
{
    ShowTimer.setSingleShot(true);
    ShowTimer.setInterval(ShowInterval);
    connect(&ShowTimer, &QTimer::timeout, this, &LogTableModel::ShowPendingRows);
}

const std::array<QString, LogRow::ColumnCount>& LogTableModel::ColumnCaptions()
{
    return LogRow::ColumnCaptions();
}

void LogTableModel::AppendRow(LogRow::Row row)
{
    LogRows.push_back(std::move(row));
    // A running timer is not started again, so a steady stream of rows cannot keep pushing the
    // display back.
    if (RowBatching == Batching::OwnTimer && !ShowTimer.isActive())
        ShowTimer.start();
}

void LogTableModel::ShowPendingRows()
{
    ShowTimer.stop();
    const int held = int(LogRows.size());
    if (held == ShownRows)
        return;
    // The range includes both ends: with 5 rows shown and 8 held, rows 5 to 7 are announced.
    beginInsertRows(QModelIndex(), ShownRows, held - 1);
    ShownRows = held;
    endInsertRows();
    Q_EMIT RowsShown();
}

void LogTableModel::Clear()
{
    // Asks the storage, not ShownRows, so rows still waiting to be shown are cleared too.
    if (LogRows.empty())
        return;
    // Keeps the vector's capacity: the table fills up to the same autosave count again. More room
    // than that was only needed while saves failed, and goes back.
    ShowTimer.stop();
    beginResetModel();
    if (LogRows.capacity() > KeptCapacity)
        std::vector<LogRow::Row>().swap(LogRows);
    else
        LogRows.clear();
    ShownRows = 0;
    endResetModel();
}

int LogTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and the cells of a table have no children.
    return parent.isValid() ? 0 : ShownRows;
}

int LogTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : LogRow::ColumnCount;
}

QVariant LogTableModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= ShownRows ||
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
