#include "model/RangeDecimation.h"

#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "model/ChartPoints.h"

// Readable failure output; of its own here, as each test file of the folder prints its types.
static void PrintTo(const ChartPoint& p, std::ostream* os)
{
    *os << '(' << p.X << ", " << p.Y << ')';
}

namespace {

// A noisy line with lone extremes, so that every run has its own lowest and highest point.
double Weight(size_t i)
{
    if (i % 4999 == 17)
        return 9000.0;
    if (i % 7001 == 3)
        return -4000.0;
    return 500.0 + double((i * 7919) % 1000) / 10.0 + std::sin(double(i) / 50.0) * 100.0;
}

struct Series
{
    std::vector<int64_t> Xs;
    std::vector<double> Ys;
};

// count points at x = firstX, firstX + step, ...
Series MakeSeries(size_t count, int64_t firstX = 1, int64_t step = 1)
{
    Series s;
    for (size_t i = 0; i < count; ++i) {
        s.Xs.push_back(firstX + int64_t(i) * step);
        s.Ys.push_back(Weight(i));
    }
    return s;
}

// What ChartPoints draws of the points [begin, end) of s, whose xs are 1, 2, 3, ...
std::vector<ChartPoint> ChartPointsOf(const Series& s, size_t begin, size_t end, int columns)
{
    ChartPoints points;
    for (size_t i = 0; i < end; ++i)
        points.Append(s.Ys[i]);
    for (size_t i = 0; i < begin; ++i)
        points.RemoveFirst();
    return points.Decimated(columns);
}

struct WholeCase
{
    size_t Count;
    int Columns;
};

// The whole series is thinned exactly as the live chart thins its points.
TEST(RangeDecimationTest, WholeSeriesAsChartPointsDrawsIt)
{
    const WholeCase cases[] = {{0, 10},   {1, 1},    {12, 3},       {13, 3},
                               {1000, 7}, {4000, 0}, {100000, 760}, {1000000, 1913}};
    for (const WholeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Count << " points in " << c.Columns << " columns");
        const Series s = MakeSeries(c.Count);
        EXPECT_EQ(RangeDecimation::Decimated(s.Xs, s.Ys, 1, double(c.Count), c.Columns),
                  ChartPointsOf(s, 0, c.Count, c.Columns));
    }
}

struct StretchCase
{
    double From;
    double To;
    size_t Begin; // the points drawn: [Begin, End) of the series
    size_t End;
};

// A stretch is thinned as if it were the whole series, with one more point on either side where
// there is one.
TEST(RangeDecimationTest, StretchWithItsNeighbours)
{
    constexpr size_t Count = 200000;
    constexpr int Columns = 500;
    const Series s = MakeSeries(Count);
    const StretchCase cases[] = {
        {1, double(Count), 0, Count},                 // exactly the whole series
        {-1e9, 1e9, 0, Count},                        // far beyond it
        {1001, 151000, 999, 151001},                  // points 1001 to 151000, with 1000 and 151001
        {1000.5, 1000.7, 999, 1001},                  // between two points: the segment joining them
        {5000, 5000, 4998, 5001},                     // one point
        {1001, 2000, 999, 2001},                      // few enough to come as they are
        {-50, 0.5, 0, 1},                             // left of the series: only its first point
        {Count + 0.5, Count + 9.0, Count - 1, Count}, // right of it: only its last point
    };
    for (const StretchCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.From << " to " << c.To);
        EXPECT_EQ(RangeDecimation::Decimated(s.Xs, s.Ys, c.From, c.To, Columns),
                  ChartPointsOf(s, c.Begin, c.End, Columns));
    }
}

// Lines skipped in a log leave gaps in x: the points keep their own x, and a stretch is found by x.
TEST(RangeDecimationTest, GapsInXAreKept)
{
    const Series s = MakeSeries(30000, 2, 3); // x = 2, 5, 8, ...
    const std::vector<ChartPoint> drawn = RangeDecimation::Decimated(s.Xs, s.Ys, 3000, 6000, 200);
    const auto [first, end] = RangeDecimation::InRange(s.Xs, 3000, 6000);
    ASSERT_EQ(first, 1000u); // x = 3002
    ASSERT_EQ(end, 2000u);   // x = 5999 is the last
    std::vector<ChartPoint> expected = ChartPointsOf(s, first - 1, end + 1, 200);
    for (ChartPoint& point : expected)
        point.X = double(s.Xs[size_t(point.X) - 1]);
    EXPECT_EQ(drawn, expected);
}

TEST(RangeDecimationTest, InRangeFindsThePointsInTheStretch)
{
    const std::vector<int64_t> xs = {2, 3, 5, 8, 13};
    const struct
    {
        double From;
        double To;
        size_t First;
        size_t End;
    } cases[] = {
        {2, 13, 0, 5}, {2.5, 12.9, 1, 4}, {5, 5, 2, 3}, {6, 7, 3, 3}, {-9, 1, 0, 0}, {14, 20, 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.From << " to " << c.To);
        const auto [first, end] = RangeDecimation::InRange(xs, c.From, c.To);
        EXPECT_EQ(first, c.First);
        EXPECT_EQ(end, c.End);
    }
    EXPECT_EQ(RangeDecimation::InRange({}, 0, 1), (std::pair<size_t, size_t>(0, 0)));
}

// Only the points that have both an x and a y count.
TEST(RangeDecimationTest, UnequalLengthsUseTheShorter)
{
    Series s = MakeSeries(10);
    s.Ys.resize(6);
    EXPECT_EQ(RangeDecimation::Decimated(s.Xs, s.Ys, 1, 10, 100), ChartPointsOf(s, 0, 6, 100));
    s.Xs.resize(4);
    EXPECT_EQ(RangeDecimation::Decimated(s.Xs, s.Ys, 1, 10, 100), ChartPointsOf(s, 0, 4, 100));
}

} // namespace
