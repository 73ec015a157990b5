#include "report/FillSelection.h"

#include <algorithm>
#include <utility>

bool FillFilter::Selects(const FillsCsv::Row& row) const
{
    if (Batch && row.Batch != *Batch)
        return false;
    if (FromMs && row.Fill.StartMsecs < *FromMs)
        return false;
    return !ToMs || row.Fill.StartMsecs < *ToMs;
}

FillSelection::FillSelection(FillFilter filter) : Selecting(std::move(filter)) {}

void FillSelection::Add(const FillsCsv::Row& row)
{
    if (!Selecting.Selects(row))
        return;
    const int64_t start = row.Fill.StartMsecs;
    FirstStart = SelectedCount == 0 ? start : std::min(FirstStart, start);
    LastStart = SelectedCount == 0 ? start : std::max(LastStart, start);
    ++SelectedCount;
    if (BatchList.isEmpty() || row.Batch != LastBatch) {
        LastBatch = row.Batch;
        if (!BatchSet.contains(row.Batch)) {
            BatchSet.insert(row.Batch);
            BatchList.append(row.Batch);
        }
    }

    const int64_t countedBefore = Stats.Count();
    Stats.Add(row.Fill);
    if (Stats.Count() == countedBefore)
        return;
    LowTarget = Weights.empty() ? row.Fill.Target : std::min(LowTarget, row.Fill.Target);
    HighTarget = Weights.empty() ? row.Fill.Target : std::max(HighTarget, row.Fill.Target);
    Weights.push_back(row.Fill.NetWeight);
}

std::optional<int32_t> FillSelection::LowestTarget() const
{
    return Weights.empty() ? std::nullopt : std::optional(LowTarget);
}

std::optional<int32_t> FillSelection::HighestTarget() const
{
    return Weights.empty() ? std::nullopt : std::optional(HighTarget);
}

std::optional<int64_t> FillSelection::FirstStartMs() const
{
    return SelectedCount == 0 ? std::nullopt : std::optional(FirstStart);
}

std::optional<int64_t> FillSelection::LastStartMs() const
{
    return SelectedCount == 0 ? std::nullopt : std::optional(LastStart);
}
