#pragma once

#include <cstdint>
#include <optional>

#include <QStringView>

// The weight unit a machine reports in.
enum class WeightUnit
{
    Gram,    // "gr"
    Decigram // "dg", a tenth of a gram
};

// The limits of the average-quantity system for one nominal quantity, in tenths of a gram.
struct QuantityLimits
{
    int64_t Tne = 0; // tolerable negative error
    int64_t T1 = 0;  // nominal - TNE
    int64_t T2 = 0;  // nominal - 2 TNE

    friend bool operator==(const QuantityLimits&, const QuantityLimits&) = default;
};

// The state of one of the three rules for a batch.
enum class RuleState
{
    NotChecked, // no verdict can be given
    Met,
    NotMet
};

enum class QuantityOutcome
{
    Pass,
    Fail,
    NoPackages,      // an empty batch has no verdict
    OutsideDirective // the nominal quantity lies outside 5 g to 10 kg, or the unit is not known
};

struct QuantityVerdict
{
    QuantityOutcome Outcome = QuantityOutcome::NoPackages;
    std::optional<QuantityLimits> Limits;
    RuleState MeanRule = RuleState::NotChecked; // the mean is at least the nominal quantity
    RuleState T1Rule = RuleState::NotChecked;   // at most 2.5 % of the packages lie below T1
    RuleState T2Rule = RuleState::NotChecked;   // no package lies below T2
    int64_t Count = 0;
    int64_t BelowT1 = 0; // packages below T1, those below T2 among them
    int64_t BelowT2 = 0;
    int64_t AllowedBelowT1 = 0; // floor(2.5 % of Count)
    std::optional<double> MeanGrams;

    friend bool operator==(const QuantityVerdict&, const QuantityVerdict&) = default;
};

// The average-quantity check of prepackages (Directive 76/211/EEC, Annex I; OIML R 87; WELMEC 6.4):
// a batch passes when its mean is at least the nominal quantity Qn, at most 2.5 % of its packages
// hold less than T1 = Qn - TNE, and none holds less than T2 = Qn - 2 TNE. The tolerable negative
// error (TNE) comes from the directive's table for Qn from 5 g to 10 kg; outside that range the
// directive does not apply and no verdict is given. Weights are whole numbers in the machine's unit
// and all arithmetic is exact in tenths of a gram, so a package exactly at T1 or T2 is not below it.
class AverageQuantity
{
public:
    // The unit with this text, "gr" or "dg"; no unit for any other text.
    static std::optional<WeightUnit> UnitFromText(QStringView text);
    // A weight in the given unit, in tenths of a gram.
    static int64_t TenthsOfGram(int64_t weight, WeightUnit unit);
    // The limits for a nominal quantity given in tenths of a gram; none outside 5 g to 10 kg.
    static std::optional<QuantityLimits> LimitsFor(int64_t nominalTenths);

    // A batch of packages of a nominal quantity given in the machine's unit; no unit, no verdict.
    AverageQuantity(int64_t nominal, std::optional<WeightUnit> unit);

    // One package's net weight in the machine's unit.
    void Add(int64_t netWeight);
    QuantityVerdict Verdict() const;

private:
    std::optional<WeightUnit> Unit;
    int64_t NominalTenths = 0;
    std::optional<QuantityLimits> Limits;
    int64_t Count = 0;
    int64_t SumTenths = 0;
    int64_t BelowT1 = 0;
    int64_t BelowT2 = 0;
};
