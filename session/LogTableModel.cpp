#include "session/LogTableModel.h"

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
    StartBatch();
}

void LogTableModel::StartBatch()
{
    if (RowBatching == Batching::OwnTimer && !ShowTimer.isActive())
        ShowTimer.start();
}

void LogTableModel::ShowPendingRows()
{
    ShowTimer.stop();
    const int held = int(LogRows.size());
    if (ClearPending) {
        // One reset takes the view from the saved rows to the rows held now.
        beginResetModel();
        EmptyKeepingRoom(Retired);
        ClearPending = false;
        ShownRows = held;
        endResetModel();
        Q_EMIT RowsShown();
        return;
    }
    if (held == ShownRows)
        return;
    beginInsertRows(QModelIndex(), ShownRows, held - 1);
    ShownRows = held;
    endInsertRows();
    Q_EMIT RowsShown();
}

void LogTableModel::Clear()
{
    RetireShownRows();
    EmptyKeepingRoom(LogRows);
}

void LogTableModel::DropFirst(size_t count)
{
    if (count >= LogRows.size()) {
        Clear();
        return;
    }
    if (count == 0)
        return;
    if (RetireShownRows()) {
        // Copies share their texts; the view still reads the first ShownRows of them.
        LogRows.assign(Retired.begin() + std::ptrdiff_t(count), Retired.end());
        Retired.resize(size_t(ShownRows));
        return;
    }
    LogRows.erase(LogRows.begin(), LogRows.begin() + std::ptrdiff_t(count));
}

bool LogTableModel::RetireShownRows()
{
    // The view reads the rows it shows until the next batch shows it the table as it is then.
    if (ShownRows == 0 || ClearPending)
        return false;
    Retired.swap(LogRows);
    ClearPending = true;
    StartBatch();
    return true;
}

void LogTableModel::EmptyKeepingRoom(std::vector<LogRow::Row>& rows)
{
    // The table fills up to the same autosave count again: its room stays. More room than that was
    // only needed while saves failed, and goes back.
    if (rows.capacity() > KeptCapacity)
        std::vector<LogRow::Row>().swap(rows);
    else
        rows.clear();
}

int LogTableModel::rowCount(const QModelIndex& parent) const
{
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
    return ShownTable()[size_t(index.row())][size_t(index.column())];
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= LogRow::ColumnCount)
        return QVariant();
    return ColumnCaptions()[size_t(section)];
}
