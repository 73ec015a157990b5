#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "model/Fill.h"

// The figures of a batch of fills, kept up to date fill by fill at O(1) cost each.
//
// The weight figures count the fills that ended normally: automatic and manual fills, not aborted
// ones and not unfinished ones (a fill taken from an unsettled scale still counts). Mean and
// variance follow Welford's update, which stays accurate over long batches where a sum of squares
// would lose its digits.
class FillStatistics
{
public:
    // Keeps the last lastCount fills of any kind.
    explicit FillStatistics(std::size_t lastCount = 10);

    void Add(const Fill& fill);

    // Fills that ended normally.
    int64_t Count() const { return Counted; }
    // Of those: the mean, the sample standard deviation (from two fills on), the lowest and the
    // highest net weight, and the mean deviation from the target (the giveaway when positive).
    std::optional<double> Mean() const;
    std::optional<double> StandardDeviation() const;
    std::optional<int64_t> Min() const;
    std::optional<int64_t> Max() const;
    std::optional<double> MeanDeviation() const;
    // Of those: the fills whose result is Under or Over.
    int64_t UnderCount() const { return Under; }
    int64_t OverCount() const { return Over; }
    // Of those: the fills taken from an unsettled scale.
    int64_t NotSettledCount() const { return NotSettled; }
    // Fills that were aborted, and fills that never ended (both outside the weight figures).
    int64_t AbortedCount() const { return Aborted; }
    int64_t UnfinishedCount() const { return Unfinished; }
    // The last fills of any kind, oldest first.
    const std::deque<Fill>& LastFills() const { return Last; }

private:
    std::size_t LastCount;
    int64_t Counted = 0;
    double WeightMean = 0;
    double WeightM2 = 0; // sum of squared distances from the mean
    double DeviationMean = 0;
    int64_t Lowest = 0;
    int64_t Highest = 0;
    int64_t Under = 0;
    int64_t Over = 0;
    int64_t NotSettled = 0;
    int64_t Aborted = 0;
    int64_t Unfinished = 0;
    std::deque<Fill> Last;
};
