#include "model/FillStatistics.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/model/FillPrinters.h"

namespace {

Fill MakeFill(int64_t container, FillKind kind, int64_t net, int32_t target,
              FillResult result = FillResult::None, bool unfinished = false, bool settled = true)
{
    Fill f;
    f.ContainerNumber = container;
    f.Kind = kind;
    f.NetWeight = net;
    f.Target = target;
    f.Deviation = net - target;
    f.Result = result;
    f.Unfinished = unfinished;
    f.Settled = settled;
    return f;
}

TEST(FillStatistics, EmptyBatchHasNoFigures)
{
    FillStatistics s;
    EXPECT_EQ(s.Count(), 0);
    EXPECT_FALSE(s.Mean());
    EXPECT_FALSE(s.StandardDeviation());
    EXPECT_FALSE(s.Min());
    EXPECT_FALSE(s.Max());
    EXPECT_FALSE(s.MeanDeviation());
    EXPECT_TRUE(s.LastFills().empty());
}

TEST(FillStatistics, OneFillHasNoSampleDeviation)
{
    FillStatistics s;
    s.Add(MakeFill(1, FillKind::Auto, 503, 500));
    EXPECT_EQ(s.Count(), 1);
    EXPECT_DOUBLE_EQ(*s.Mean(), 503);
    EXPECT_FALSE(s.StandardDeviation());
    EXPECT_EQ(*s.Min(), 503);
    EXPECT_EQ(*s.Max(), 503);
    EXPECT_DOUBLE_EQ(*s.MeanDeviation(), 3);
}

TEST(FillStatistics, CountsNormalFillsAndSetsAbortedAndUnfinishedApart)
{
    FillStatistics s(3);
    s.Add(MakeFill(1, FillKind::Auto, 498, 500, FillResult::In));
    s.Add(MakeFill(2, FillKind::AutoAborted, 120, 500, FillResult::Under));
    s.Add(MakeFill(3, FillKind::Manual, 507, 505, FillResult::Over, false, false));
    s.Add(MakeFill(4, FillKind::Auto, 300, 500, FillResult::None, true));
    s.Add(MakeFill(5, FillKind::Auto, 490, 500, FillResult::Under));
    s.Add(MakeFill(6, FillKind::Auto, 505, 500, FillResult::In));

    // Counted: 498, 507, 490, 505.
    EXPECT_EQ(s.Count(), 4);
    EXPECT_DOUBLE_EQ(*s.Mean(), 500);
    // Squared distances 4 + 49 + 100 + 25 = 178, over n - 1 = 3.
    EXPECT_DOUBLE_EQ(*s.StandardDeviation(), std::sqrt(178.0 / 3));
    EXPECT_EQ(*s.Min(), 490);
    EXPECT_EQ(*s.Max(), 507);
    // Deviations -2, 2, -10 and 5.
    EXPECT_DOUBLE_EQ(*s.MeanDeviation(), -1.25);
    EXPECT_EQ(s.UnderCount(), 1) << "the aborted fill's Under is not a fill of the batch";
    EXPECT_EQ(s.OverCount(), 1);
    EXPECT_EQ(s.NotSettledCount(), 1);
    EXPECT_EQ(s.AbortedCount(), 1);
    EXPECT_EQ(s.UnfinishedCount(), 1);

    std::vector<int64_t> last;
    for (const Fill& f : s.LastFills())
        last.push_back(f.ContainerNumber);
    EXPECT_EQ(last, (std::vector<int64_t>{4, 5, 6}));
}

TEST(FillStatistics, StaysAccurateFarFromZero)
{
    // A naive sum of squares loses every digit of this spread at 1e9; Welford keeps it.
    FillStatistics s;
    const int64_t base = 1'000'000'000;
    for (int i = 0; i < 100000; ++i)
        s.Add(MakeFill(i, FillKind::Auto, base + (i % 2 == 0 ? 1 : -1), 0));
    EXPECT_NEAR(*s.Mean(), static_cast<double>(base), 1e-6);
    // Sample deviation of n values +-1 around the mean: sqrt(n / (n - 1)).
    EXPECT_NEAR(*s.StandardDeviation(), std::sqrt(100000.0 / 99999.0), 1e-9);
}

TEST(FillStatistics, KeepsNoLastFillsWhenAskedForNone)
{
    FillStatistics s(0);
    s.Add(MakeFill(1, FillKind::Auto, 500, 500));
    EXPECT_TRUE(s.LastFills().empty());
    EXPECT_EQ(s.Count(), 1);
}

} // namespace
