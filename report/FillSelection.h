#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QSet>
#include <QString>
#include <QStringList>

#include "model/FillStatistics.h"
#include "persistence/FillsCsv.h"

// Which fills a report covers: those of one batch, those that started in a period, or all.
struct FillFilter
{
    std::optional<QString> Batch;
    // Wall-clock milliseconds (CsvLogReader::WallClock); ToMs is the first one after the period.
    std::optional<int64_t> FromMs;
    std::optional<int64_t> ToMs;

    bool Selects(const FillsCsv::Row& row) const;
};

// The fills a report covers, gathered fill by fill as the files are read: their statistics, the net
// weights of the counted fills in the order read (for the average-quantity rules and the charts),
// their targets, the period they started in and the batches they belong to.
class FillSelection
{
public:
    explicit FillSelection(FillFilter filter);

    void Add(const FillsCsv::Row& row);

    const FillFilter& Filter() const { return Selecting; }
    // Fills of any kind the filter selected.
    int64_t Selected() const { return SelectedCount; }
    const FillStatistics& Statistics() const { return Stats; }
    // The fills FillStatistics counts: those that ended normally.
    const std::vector<int64_t>& NetWeights() const { return Weights; }
    std::optional<int32_t> LowestTarget() const;
    std::optional<int32_t> HighestTarget() const;
    // The earliest and the latest START of the selected fills.
    std::optional<int64_t> FirstStartMs() const;
    std::optional<int64_t> LastStartMs() const;
    // The selected fills' batches, each once, in the order first read.
    const QStringList& Batches() const { return BatchList; }

private:
    FillFilter Selecting;
    FillStatistics Stats{0};
    std::vector<int64_t> Weights;
    int64_t SelectedCount = 0;
    int32_t LowTarget = 0;
    int32_t HighTarget = 0;
    int64_t FirstStart = 0;
    int64_t LastStart = 0;
    QString LastBatch;
    QSet<QString> BatchSet;
    QStringList BatchList;
};
