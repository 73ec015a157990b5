#include "model/AverageQuantity.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include <QString>

#include <gtest/gtest.h>

#include "tests/model/FillPrinters.h"

namespace {

// A nominal quantity in a unit, and the TNE, T1 and T2 it gives, in tenths of a gram (TNE 0: none).
struct TneCase
{
    int64_t Nominal;
    const char* Unit;
    int64_t Tne;
};

void PrintTo(const TneCase& c, std::ostream* os)
{
    *os << c.Nominal << ' ' << c.Unit;
}

class TneTable : public ::testing::TestWithParam<TneCase>
{
};

TEST_P(TneTable, GivesTheTolerableNegativeError)
{
    const TneCase& c = GetParam();
    const std::optional<WeightUnit> unit = AverageQuantity::UnitFromText(QString::fromLatin1(c.Unit));
    ASSERT_TRUE(unit);
    const int64_t nominal = AverageQuantity::TenthsOfGram(c.Nominal, *unit);
    const std::optional<QuantityLimits> limits = AverageQuantity::LimitsFor(nominal);
    if (c.Tne == 0) {
        EXPECT_FALSE(limits) << "outside the directive's 5 g to 10 kg";
        return;
    }
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->Tne, c.Tne);
    EXPECT_EQ(limits->T1, nominal - c.Tne);
    EXPECT_EQ(limits->T2, nominal - 2 * c.Tne);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, TneTable,
                         ::testing::Values(
                             // Every bound of the table, in grams and in decigrams.
                             TneCase{5, "gr", 5}, TneCase{50, "dg", 5}, // 9 % of 5 g = 0.45 g, up to 0.5 g
                             TneCase{50, "gr", 45}, TneCase{500, "dg", 45},           // 4.5 g
                             TneCase{100, "gr", 45}, TneCase{1000, "dg", 45},         // 4.5 % = 4.5 g
                             TneCase{200, "gr", 90}, TneCase{2000, "dg", 90},         // 9 g
                             TneCase{300, "gr", 90}, TneCase{3000, "dg", 90},         // 3 % = 9 g
                             TneCase{500, "gr", 150}, TneCase{5000, "dg", 150},       // 15 g
                             TneCase{1000, "gr", 150}, TneCase{10000, "dg", 150},     // 1.5 % = 15 g
                             TneCase{10000, "gr", 1500}, TneCase{100000, "dg", 1500}, // 1.5 % = 150 g
                             // Just below each bound, where the decigram reaches.
                             TneCase{499, "dg", 45}, // 9 % of 49.9 g = 4.491 g, up to 4.5 g
                             TneCase{999, "dg", 45},
                             TneCase{1999, "dg", 90}, // 4.5 % of 199.9 g = 8.9955 g, up to 9.0 g
                             TneCase{2999, "dg", 90}, TneCase{4999, "dg", 150}, TneCase{9999, "dg", 150},
                             // Percentages rounded up to the next tenth of a gram.
                             TneCase{7, "gr", 7},       // 0.63 g
                             TneCase{12, "gr", 11},     // 1.08 g
                             TneCase{150, "gr", 68},    // 6.75 g
                             TneCase{10001, "dg", 151}, // 15.0015 g
                             TneCase{2500, "gr", 375},  // 37.5 g, exact
                             // Outside the directive: below 5 g, above 10 kg.
                             TneCase{4, "gr", 0}, TneCase{49, "dg", 0}, TneCase{10001, "gr", 0},
                             TneCase{100001, "dg", 0}, TneCase{0, "gr", 0}, TneCase{-500, "gr", 0}));

TEST(AverageQuantityUnit, KnowsTheMachinesTwoUnits)
{
    EXPECT_EQ(AverageQuantity::UnitFromText(u"gr"), WeightUnit::Gram);
    EXPECT_EQ(AverageQuantity::UnitFromText(u"dg"), WeightUnit::Decigram);
    EXPECT_FALSE(AverageQuantity::UnitFromText(u"g"));
    EXPECT_FALSE(AverageQuantity::UnitFromText(u"GR"));
    EXPECT_FALSE(AverageQuantity::UnitFromText(u""));
}

// A batch: the nominal quantity, groups of (how many, net weight) in the unit, and the verdict.
struct VerdictCase
{
    const char* Name;
    int64_t Nominal;
    const char* Unit;
    std::vector<std::pair<int, int64_t>> Packages;
    QuantityOutcome Outcome;
    RuleState Mean;
    RuleState T1;
    RuleState T2;
    int64_t BelowT1;
    int64_t BelowT2;
    int64_t AllowedBelowT1;
};

void PrintTo(const VerdictCase& c, std::ostream* os)
{
    *os << c.Name;
}

class AverageQuantityVerdict : public ::testing::TestWithParam<VerdictCase>
{
};

TEST_P(AverageQuantityVerdict, AppliesTheThreeRules)
{
    const VerdictCase& c = GetParam();
    AverageQuantity batch(c.Nominal, AverageQuantity::UnitFromText(QString::fromLatin1(c.Unit)));
    int64_t count = 0;
    for (const auto& [n, weight] : c.Packages) {
        for (int i = 0; i < n; ++i)
            batch.Add(weight);
        count += n;
    }
    const QuantityVerdict v = batch.Verdict();
    EXPECT_EQ(v.Outcome, c.Outcome);
    EXPECT_EQ(v.MeanRule, c.Mean);
    EXPECT_EQ(v.T1Rule, c.T1);
    EXPECT_EQ(v.T2Rule, c.T2);
    EXPECT_EQ(v.BelowT1, c.BelowT1);
    EXPECT_EQ(v.BelowT2, c.BelowT2);
    EXPECT_EQ(v.AllowedBelowT1, c.AllowedBelowT1);
    if (c.Outcome == QuantityOutcome::OutsideDirective)
        EXPECT_EQ(v.Count, 0);
    else
        EXPECT_EQ(v.Count, count);
}

constexpr auto Met = RuleState::Met;
constexpr auto NotMet = RuleState::NotMet;
constexpr auto NotChecked = RuleState::NotChecked;
constexpr auto Pass = QuantityOutcome::Pass;
constexpr auto Fail = QuantityOutcome::Fail;

// 500 g: TNE 15 g, T1 485 g, T2 470 g.
INSTANTIATE_TEST_SUITE_P(
    Batches, AverageQuantityVerdict,
    ::testing::Values(
        VerdictCase{"OneBelowT1InForty", 500, "gr", {{39, 501}, {1, 484}}, Pass, Met, Met, Met, 1, 0, 1},
        // 2.5 % of 39 is 0.975: not one package may lie below T1.
        VerdictCase{
            "OneBelowT1InThirtyNine", 500, "gr", {{38, 502}, {1, 484}}, Fail, Met, NotMet, Met, 1, 0, 0},
        VerdictCase{"TwoBelowT1InEighty", 500, "gr", {{78, 501}, {2, 480}}, Pass, Met, Met, Met, 2, 0, 2},
        VerdictCase{
            "ThreeBelowT1InEighty", 500, "gr", {{77, 502}, {3, 480}}, Fail, Met, NotMet, Met, 3, 0, 2},
        VerdictCase{"AtT1IsNotBelow", 500, "gr", {{9, 502}, {1, 485}}, Pass, Met, Met, Met, 0, 0, 0},
        VerdictCase{"MeanShort", 500, "gr", {{10, 499}}, Fail, NotMet, Met, Met, 0, 0, 0},
        VerdictCase{"MeanExactlyNominal", 500, "gr", {{10, 500}}, Pass, Met, Met, Met, 0, 0, 0},
        // One below T2 fails the batch even where T1 allows it.
        VerdictCase{"BelowT2", 500, "gr", {{99, 510}, {1, 469}}, Fail, Met, Met, NotMet, 1, 1, 2},
        VerdictCase{"AtT2IsOnlyBelowT1", 500, "gr", {{99, 510}, {1, 470}}, Pass, Met, Met, Met, 1, 0, 2},
        // The same batch in decigrams: 484.9 g lies below T1, 485.0 g does not.
        VerdictCase{"DecigramsBelowT1", 5000, "dg", {{39, 5010}, {1, 4849}}, Pass, Met, Met, Met, 1, 0, 1},
        VerdictCase{"DecigramsMeanShortByATenth",
                    5000,
                    "dg",
                    {{5, 4999}, {5, 5000}},
                    Fail,
                    NotMet,
                    Met,
                    Met,
                    0,
                    0,
                    0},
        VerdictCase{"NoPackages",
                    500,
                    "gr",
                    {},
                    QuantityOutcome::NoPackages,
                    NotChecked,
                    NotChecked,
                    NotChecked,
                    0,
                    0,
                    0},
        VerdictCase{"BelowFiveGrams",
                    4,
                    "gr",
                    {{10, 5}},
                    QuantityOutcome::OutsideDirective,
                    NotChecked,
                    NotChecked,
                    NotChecked,
                    0,
                    0,
                    0},
        VerdictCase{"AboveTenKilograms",
                    10001,
                    "gr",
                    {{10, 10001}},
                    QuantityOutcome::OutsideDirective,
                    NotChecked,
                    NotChecked,
                    NotChecked,
                    0,
                    0,
                    0},
        VerdictCase{"UnknownUnit",
                    500,
                    "kg",
                    {{10, 500}},
                    QuantityOutcome::OutsideDirective,
                    NotChecked,
                    NotChecked,
                    NotChecked,
                    0,
                    0,
                    0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(AverageQuantityVerdict, ReportsTheLimitsAndTheMeanInGrams)
{
    AverageQuantity batch(5000, WeightUnit::Decigram);
    batch.Add(5001);
    batch.Add(5004);
    const QuantityVerdict v = batch.Verdict();
    ASSERT_TRUE(v.Limits);
    EXPECT_EQ(*v.Limits, (QuantityLimits{150, 4850, 4700}));
    ASSERT_TRUE(v.MeanGrams);
    EXPECT_DOUBLE_EQ(*v.MeanGrams, 500.25);
}

} // namespace
