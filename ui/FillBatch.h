#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "model/AverageQuantity.h"
#include "model/Fill.h"
#include "model/FillStatistics.h"

// The fills of one batch as the window shows them: their statistics and the average-quantity check
// of the fills that ended normally. The nominal quantity is the operator's, or else the target of
// the fills; fills of different targets without a nominal quantity get no verdict. The counted net
// weights are kept, so a new nominal quantity checks the whole batch again.
class FillBatch
{
public:
    // unit: the machine's weight unit; none gives no verdict.
    explicit FillBatch(std::optional<WeightUnit> unit, std::size_t lastCount = 10);

    void Add(const Fill& fill);
    // The nominal quantity in the machine's unit; none: the target of the fills.
    void SetNominal(std::optional<int64_t> nominal);

    const FillStatistics& Statistics() const { return Stats; }

    struct Check
    {
        std::optional<int64_t> Nominal; // the one checked against, in the machine's unit
        bool NominalIsTarget = false;   // taken from the fills' target
        bool MixedTargets = false;      // the fills have different targets and no nominal is set
        QuantityVerdict Verdict;
    };
    Check Checked() const;

private:
    std::optional<int64_t> CheckedNominal() const;
    void Recheck();

    std::optional<WeightUnit> Unit;
    FillStatistics Stats;
    std::optional<int64_t> Nominal;
    std::vector<int64_t> Weights; // of the counted fills
    std::optional<int32_t> LowestTarget;
    std::optional<int32_t> HighestTarget;
    std::optional<AverageQuantity> Quantity; // for CheckedNominal(), when there is one
};
