#pragma once

#include <array>
#include <vector>

#include <QAbstractTableModel>

#include "model/LogRow.h"

// The rows of the fill log behind ListViewLog. Rows are only ever appended at the end and removed
// all at once after a CSV export, so a plain vector is all the storage needed.
class LogTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit LogTableModel(QObject* parent = nullptr);

    // Column captions in column order; they are also the CSV header.
    static const std::array<QString, LogRow::ColumnCount>& ColumnCaptions();

    void AppendRow(LogRow::Row row);
    void Clear();
    const std::vector<LogRow::Row>& Rows() const { return LogRows; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<LogRow::Row> LogRows;
};
