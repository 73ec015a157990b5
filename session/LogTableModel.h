#pragma once

#include <array>
#include <vector>

#include <QAbstractTableModel>
#include <QTimer>

#include "model/LogRow.h"

// The rows of the fill log behind ListViewLog. Rows are only ever appended at the end and removed
// all at once after a CSV export, so a plain vector is all the storage needed.
// Records may come far faster than anyone reads them, and a table view redraws itself whole for
// every insertion and every reset: new rows are stored at once but shown to the view in batches, at
// most ShowInterval apart, or whenever the owner shows them along with the rest of its window. An
// emptied table reaches the view the same way: until the next batch the view still shows the rows
// it has (saved by then), while Rows() holds only what came after.
class LogTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum class Batching
    {
        OwnTimer, // pending rows are shown ShowInterval after the first of them
        ByOwner   // only ShowPendingRows() shows them, so a window repaints once for all its news
    };
    explicit LogTableModel(QObject* parent = nullptr, Batching batching = Batching::OwnTimer);

    // Column captions in column order; they are also the CSV header.
    static const std::array<QString, LogRow::ColumnCount>& ColumnCaptions();

    static constexpr int ShowInterval = 100; // ms
    // Rows whose room Clear() keeps: the vector's room for the largest autosave count (9999).
    static constexpr size_t KeptCapacity = 16384;

    // Stores the row at once; the view gets it with the next batch.
    void AppendRow(LogRow::Row row);
    // Drops every row held at once; the view is emptied with the next batch.
    void Clear();
    // Drops the first count rows held (saved ones), keeping the rest in order; the view follows
    // with the next batch.
    void DropFirst(size_t count);
    // Every row held, shown or not yet shown.
    const std::vector<LogRow::Row>& Rows() const { return LogRows; }
    // Hands the view the table as it is now: emptied if it was, with the rows not yet shown.
    void ShowPendingRows();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    // A batch of new rows has been shown.
    void RowsShown();

private:
    void StartBatch();
    // Hands the rows the view shows to Retired until the next batch; false when it shows none, or
    // reads Retired already.
    bool RetireShownRows();
    static void EmptyKeepingRoom(std::vector<LogRow::Row>& rows);
    const std::vector<LogRow::Row>& ShownTable() const { return ClearPending ? Retired : LogRows; }

    std::vector<LogRow::Row> LogRows;
    std::vector<LogRow::Row> Retired; // the rows the view shows while it is to be emptied
    bool ClearPending = false;        // the view shows Retired; LogRows starts anew
    int ShownRows = 0;                // rows the view knows of
    const Batching RowBatching;
    QTimer ShowTimer;
};
