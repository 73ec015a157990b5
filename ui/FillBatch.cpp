#include "FillBatch.h"

#include <algorithm>

FillBatch::FillBatch(std::optional<WeightUnit> unit, std::size_t lastCount) : Unit(unit), Stats(lastCount) {}

void FillBatch::Add(const Fill& fill)
{
    // The statistics decide which fills count; the check takes the same ones.
    const int64_t before = Stats.Count();
    Stats.Add(fill);
    if (Stats.Count() == before)
        return;
    Weights.push_back(fill.NetWeight);
    const std::optional<int64_t> nominalBefore = CheckedNominal();
    LowestTarget = LowestTarget ? std::min(*LowestTarget, fill.Target) : fill.Target;
    HighestTarget = HighestTarget ? std::max(*HighestTarget, fill.Target) : fill.Target;
    if (CheckedNominal() != nominalBefore)
        Recheck();
    else if (Quantity)
        Quantity->Add(fill.NetWeight);
}

void FillBatch::SetNominal(std::optional<int64_t> nominal)
{
    if (nominal == Nominal)
        return;
    Nominal = nominal;
    Recheck();
}

std::optional<int64_t> FillBatch::CheckedNominal() const
{
    if (Nominal)
        return Nominal;
    if (LowestTarget && *LowestTarget == *HighestTarget)
        return *LowestTarget;
    return std::nullopt;
}

void FillBatch::Recheck()
{
    Quantity.reset();
    const std::optional<int64_t> nominal = CheckedNominal();
    if (!nominal)
        return;
    Quantity.emplace(*nominal, Unit);
    for (const int64_t weight : Weights)
        Quantity->Add(weight);
}

FillBatch::Check FillBatch::Checked() const
{
    Check check;
    check.Nominal = CheckedNominal();
    check.NominalIsTarget = !Nominal && check.Nominal.has_value();
    check.MixedTargets = !check.Nominal && LowestTarget.has_value();
    if (Quantity)
        check.Verdict = Quantity->Verdict();
    return check;
}
