#include "model/SettleWindow.h"

#include <cstdint>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Readings 100 ms apart from time 0, with a band of 2 and a settle time of 1 s; Settles is the
// index of the first reading after which the scale counts as settled (-1: never).
struct SettleCase
{
    const char* Name;
    std::vector<int64_t> Weights;
    int Settles;
};

void PrintTo(const SettleCase& c, std::ostream* os)
{
    *os << c.Name;
}

class SettleWindowTable : public ::testing::TestWithParam<SettleCase>
{
};

TEST_P(SettleWindowTable, SettlesWhenTheLatestSecondFitsTheBand)
{
    SettleWindow window(2, 1000);
    int settled = -1;
    const auto& weights = GetParam().Weights;
    for (size_t i = 0; i < weights.size() && settled < 0; ++i) {
        if (window.Add(static_cast<qint64>(i) * 100, weights[i]))
            settled = static_cast<int>(i);
    }
    EXPECT_EQ(settled, GetParam().Settles);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, SettleWindowTable,
    ::testing::Values(
        // Eleven readings span exactly one second.
        SettleCase{"SteadyFromTheStart", {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, 10},
        SettleCase{"TenReadingsAreNotEnough", {7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, -1},
        // The band holds the lowest to the highest: 2 apart fits, 3 apart does not.
        SettleCase{"WanderingByTwoFits", {5, 7, 6, 5, 7, 7, 5, 6, 7, 5, 6}, 10},
        SettleCase{"JumpRestartsTheSecond", {5, 5, 5, 5, 5, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8}, 15},
        // A slow drift: once the oldest readings drop out, the latest second fits (1 to 3, from
        // the reading at index 3 to the one at 13).
        SettleCase{"DriftSettlesOnceTheOldestDropOut", {0, 0, 0, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3}, 13},
        // A swing of 4 never fits.
        SettleCase{"SwingNeverFits", {0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4}, -1}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SettleWindow, ClearForgetsTheReadings)
{
    SettleWindow window(2, 1000);
    for (int i = 0; i < 10; ++i)
        window.Add(i * 100, 50);
    window.Clear();
    EXPECT_FALSE(window.Add(1000, 50)) << "the second began again at the clear";
    EXPECT_TRUE(window.Add(2000, 50));
}

} // namespace
