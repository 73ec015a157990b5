#include "model/AverageQuantity.h"

#include <array>

namespace {

// The directive's table: from its lower bound (inclusive, in tenths of a gram) up to the next row's,
// the TNE is either a share of Qn in thousandths, rounded up to the next tenth of a gram, or a fixed
// amount in tenths of a gram. The shares and the amounts meet at every bound, so a bound belongs
// to either row alike.
struct TneRow
{
    int64_t FromTenths;
    int64_t PerMille; // 0: the fixed amount applies
    int64_t FixedTenths;
};

constexpr std::array<TneRow, 7> TneTable{{
    {50, 90, 0},    // 5 g to 50 g: 9 %
    {500, 0, 45},   // 50 g to 100 g: 4.5 g
    {1000, 45, 0},  // 100 g to 200 g: 4.5 %
    {2000, 0, 90},  // 200 g to 300 g: 9 g
    {3000, 30, 0},  // 300 g to 500 g: 3 %
    {5000, 0, 150}, // 500 g to 1 kg: 15 g
    {10000, 15, 0}, // 1 kg to 10 kg: 1.5 %
}};

constexpr int64_t LowestTenths = 50;      // 5 g
constexpr int64_t HighestTenths = 100000; // 10 kg, the last quantity the directive covers

// count <= floor(count of all * 2.5 %), in whole numbers: 40 * count <= all.
constexpr int64_t AllowedBelowT1(int64_t count)
{
    return count / 40;
}

} // namespace

std::optional<WeightUnit> AverageQuantity::UnitFromText(QStringView text)
{
    if (text == u"gr")
        return WeightUnit::Gram;
    if (text == u"dg")
        return WeightUnit::Decigram;
    return std::nullopt;
}

int64_t AverageQuantity::TenthsOfGram(int64_t weight, WeightUnit unit)
{
    return unit == WeightUnit::Gram ? weight * 10 : weight;
}

std::optional<QuantityLimits> AverageQuantity::LimitsFor(int64_t nominalTenths)
{
    if (nominalTenths < LowestTenths || nominalTenths > HighestTenths)
        return std::nullopt;
    const TneRow* row = &TneTable.front();
    for (const TneRow& r : TneTable) {
        if (nominalTenths >= r.FromTenths)
            row = &r;
    }
    const int64_t tne = row->PerMille > 0 ? (nominalTenths * row->PerMille + 999) / 1000 : row->FixedTenths;
    return QuantityLimits{tne, nominalTenths - tne, nominalTenths - 2 * tne};
}

AverageQuantity::AverageQuantity(int64_t nominal, std::optional<WeightUnit> unit) : Unit(unit)
{
    // A nominal quantity above 10 kg in either unit is out of range before it is scaled, so no
    // quantity, however large, can overflow.
    if (Unit && nominal >= 0 && nominal <= HighestTenths) {
        NominalTenths = TenthsOfGram(nominal, *Unit);
        Limits = LimitsFor(NominalTenths);
    }
}

void AverageQuantity::Add(int64_t netWeight)
{
    if (!Limits)
        return;
    const int64_t tenths = TenthsOfGram(netWeight, *Unit);
    ++Count;
    SumTenths += tenths;
    BelowT1 += tenths < Limits->T1 ? 1 : 0;
    BelowT2 += tenths < Limits->T2 ? 1 : 0;
}

QuantityVerdict AverageQuantity::Verdict() const
{
    QuantityVerdict v;
    v.Limits = Limits;
    if (!Limits) {
        v.Outcome = QuantityOutcome::OutsideDirective;
        return v;
    }
    v.Count = Count;
    v.BelowT1 = BelowT1;
    v.BelowT2 = BelowT2;
    v.AllowedBelowT1 = AllowedBelowT1(Count);
    if (Count == 0)
        return v;
    v.MeanGrams = static_cast<double>(SumTenths) / static_cast<double>(Count) / 10;
    // mean >= Qn, exactly: sum >= count * Qn.
    v.MeanRule = SumTenths >= Count * NominalTenths ? RuleState::Met : RuleState::NotMet;
    v.T1Rule = BelowT1 <= v.AllowedBelowT1 ? RuleState::Met : RuleState::NotMet;
    v.T2Rule = BelowT2 == 0 ? RuleState::Met : RuleState::NotMet;
    const bool pass =
        v.MeanRule == RuleState::Met && v.T1Rule == RuleState::Met && v.T2Rule == RuleState::Met;
    v.Outcome = pass ? QuantityOutcome::Pass : QuantityOutcome::Fail;
    return v;
}
