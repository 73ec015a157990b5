#include "model/FillStatistics.h"

#include <algorithm>
#include <cmath>

FillStatistics::FillStatistics(std::size_t lastCount) : LastCount(lastCount) {}

void FillStatistics::Add(const Fill& fill)
{
    if (LastCount > 0) {
        if (Last.size() == LastCount)
            Last.pop_front();
        Last.push_back(fill);
    }
    if (fill.Unfinished) {
        ++Unfinished;
        return;
    }
    if (fill.Kind == FillKind::AutoAborted) {
        ++Aborted;
        return;
    }
    ++Counted;
    const auto weight = static_cast<double>(fill.NetWeight);
    const double delta = weight - WeightMean;
    WeightMean += delta / static_cast<double>(Counted);
    WeightM2 += delta * (weight - WeightMean);
    DeviationMean += (static_cast<double>(fill.Deviation) - DeviationMean) / static_cast<double>(Counted);
    Lowest = Counted == 1 ? fill.NetWeight : std::min(Lowest, fill.NetWeight);
    Highest = Counted == 1 ? fill.NetWeight : std::max(Highest, fill.NetWeight);
    Under += fill.Result == FillResult::Under ? 1 : 0;
    Over += fill.Result == FillResult::Over ? 1 : 0;
    NotSettled += fill.Settled ? 0 : 1;
}

std::optional<double> FillStatistics::Mean() const
{
    if (Counted == 0)
        return std::nullopt;
    return WeightMean;
}

std::optional<double> FillStatistics::StandardDeviation() const
{
    if (Counted < 2)
        return std::nullopt;
    return std::sqrt(WeightM2 / static_cast<double>(Counted - 1));
}

std::optional<int64_t> FillStatistics::Min() const
{
    if (Counted == 0)
        return std::nullopt;
    return Lowest;
}

std::optional<int64_t> FillStatistics::Max() const
{
    if (Counted == 0)
        return std::nullopt;
    return Highest;
}

std::optional<double> FillStatistics::MeanDeviation() const
{
    if (Counted == 0)
        return std::nullopt;
    return DeviationMean;
}
