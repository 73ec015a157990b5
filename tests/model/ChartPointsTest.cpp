#include "model/ChartPoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <ostream>
#include <utility>

void PrintTo(const ChartPoint& p, std::ostream* os)
{
    *os << '(' << p.X << ", " << p.Y << ')';
}

namespace {

std::vector<ChartPoint> AllPoints(const ChartPoints& points)
{
    std::vector<ChartPoint> all;
    for (int i = 0; i < points.Count(); ++i)
        all.push_back({points.X(i), points.Y(i)});
    return all;
}

// The graph window's rule: append, then drop the oldest point when more than `maximum` are kept.
void AppendKeeping(ChartPoints& points, double y, int maximum)
{
    points.Append(y);
    if (points.Count() > maximum)
        points.RemoveFirst();
}

// Appends that keep the ring wrapped: the first point sits in the middle of the storage.
ChartPoints WrappedSeries(int maximum, int appended, double (*value)(int))
{
    ChartPoints points;
    for (int i = 0; i < appended; ++i)
        AppendKeeping(points, value(i), maximum);
    return points;
}

// Checks a decimated copy against the points it was made of: below the threshold every point as it is;
// above it, per run of indexes, its first and last point, a point at its lowest and at its highest
// value, no more than four, all of them real points, in strictly rising x.
void ExpectDrawnLike(const std::vector<ChartPoint>& all, const std::vector<ChartPoint>& drawn, int columns)
{
    const size_t runs = size_t(std::max(columns, 1));
    if (all.size() <= ChartPoints::PointsPerColumnKept * runs) {
        EXPECT_EQ(drawn, all);
        return;
    }
    ASSERT_FALSE(drawn.empty());
    size_t next = 0;
    for (size_t run = 0; run < runs; ++run) {
        const size_t begin = all.size() * run / runs;
        const size_t end = all.size() * (run + 1) / runs;
        const auto [low, high] = std::minmax_element(all.begin() + long(begin), all.begin() + long(end),
                                                     [](ChartPoint a, ChartPoint b) { return a.Y < b.Y; });
        std::vector<ChartPoint> inRun;
        while (next < drawn.size() && drawn[next].X <= all[end - 1].X)
            inRun.push_back(drawn[next++]);
        ASSERT_FALSE(inRun.empty()) << "run " << run;
        EXPECT_EQ(inRun.front(), all[begin]) << "run " << run;
        EXPECT_EQ(inRun.back(), all[end - 1]) << "run " << run;
        EXPECT_LE(inRun.size(), 4u) << "run " << run;
        const auto hasY = [&](double y) {
            return std::any_of(inRun.begin(), inRun.end(), [y](ChartPoint p) { return p.Y == y; });
        };
        EXPECT_TRUE(hasY(low->Y)) << "run " << run;
        EXPECT_TRUE(hasY(high->Y)) << "run " << run;
    }
    EXPECT_EQ(next, drawn.size()); // nothing beyond the last point
    for (size_t i = 0; i < drawn.size(); ++i) {
        const size_t index = size_t(drawn[i].X - all.front().X);
        ASSERT_LT(index, all.size());
        EXPECT_EQ(drawn[i], all[index]);
        if (i > 0) {
            EXPECT_LT(drawn[i - 1].X, drawn[i].X);
        }
    }
}

void ExpectDrawnLikeTheFullSeries(const ChartPoints& points, int columns)
{
    ExpectDrawnLike(AllPoints(points), points.Decimated(columns), columns);
}

TEST(ChartPoints, NumbersFromOneAndKeepsTheValues)
{
    ChartPoints points;
    EXPECT_EQ(points.Count(), 0);
    const double values[] = {-20.0, 0.0, 750.0, 12.5};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(points.Append(values[i]), double(i + 1));
    ASSERT_EQ(points.Count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(points.X(i), double(i + 1));
        EXPECT_EQ(points.Y(i), values[i]);
    }
}

// Against a plain deque, through ring wrap-around and growth (the storage starts at 16 values).
TEST(ChartPoints, TrimmingKeepsNumberingAcrossWrapAndGrowth)
{
    struct Case
    {
        int Maximum;
        int Appended;
    };
    const Case cases[] = {{1, 5}, {16, 16}, {16, 17}, {16, 100}, {17, 17}, {17, 50}, {33, 1000}, {1000, 999}};
    for (const Case& c : cases) {
        ChartPoints points;
        std::deque<ChartPoint> expected;
        for (int i = 0; i < c.Appended; ++i) {
            const double y = std::sin(i) * 100;
            AppendKeeping(points, y, c.Maximum);
            expected.push_back({expected.empty() ? 1.0 : expected.back().X + 1, y});
            if (int(expected.size()) > c.Maximum)
                expected.pop_front();
        }
        EXPECT_EQ(AllPoints(points), std::vector<ChartPoint>(expected.begin(), expected.end()))
            << "maximum " << c.Maximum << ", appended " << c.Appended;
        EXPECT_EQ(points.X(0), double(std::max(1, c.Appended - c.Maximum + 1)));
    }
}

// Growth while the ring is wrapped, and removals down to nothing: x starts again at 1.
TEST(ChartPoints, GrowsWhileWrappedAndRestartsWhenEmptied)
{
    ChartPoints points;
    std::deque<ChartPoint> expected;
    double nextX = 1;
    const auto append = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const double y = nextX * 3;
            EXPECT_EQ(points.Append(y), nextX);
            expected.push_back({nextX++, y});
        }
    };
    const auto remove = [&](int count) {
        for (int i = 0; i < count; ++i) {
            points.RemoveFirst();
            if (!expected.empty())
                expected.pop_front();
        }
    };
    append(16);
    remove(5);
    append(30); // wraps, then grows with the first point in the middle of the storage
    remove(20);
    append(100);
    EXPECT_EQ(AllPoints(points), std::vector<ChartPoint>(expected.begin(), expected.end()));

    remove(200); // more than there are: the extra removals do nothing
    EXPECT_EQ(points.Count(), 0);
    EXPECT_EQ(points.Append(7.5), 1.0);
    EXPECT_EQ(points.X(0), 1.0);
    EXPECT_EQ(points.Y(0), 7.5);
}

TEST(ChartPoints, ClearRestartsTheNumbering)
{
    for (int kept : {0, 3, 1000}) {
        ChartPoints points;
        for (int i = 0; i < kept; ++i)
            AppendKeeping(points, i, 600);
        points.Clear();
        EXPECT_EQ(points.Count(), 0);
        EXPECT_TRUE(points.Decimated(10).empty());
        EXPECT_EQ(points.Append(-5), 1.0);
        EXPECT_EQ(points.Append(6), 2.0);
        EXPECT_EQ(AllPoints(points), (std::vector<ChartPoint>{{1, -5}, {2, 6}})) << kept << " kept";
    }
}

// Each run gives first, lowest, highest, last in index order, whichever of the extremes comes first.
TEST(ChartPoints, DecimatedRunGivesFirstLowestHighestLastInOrder)
{
    ChartPoints points;
    for (double y : {5, 9, 1, 3, 2, 4, /* second run */ 6, 6, 0, 8, 7, 7})
        points.Append(y);
    // 12 points in 2 columns: more than 4 per column, so two runs of 6.
    const std::vector<ChartPoint> expected{{1, 5}, {2, 9}, {3, 1}, {6, 4}, {7, 6}, {9, 0}, {10, 8}, {12, 7}};
    EXPECT_EQ(points.Decimated(2), expected);
}

// Equal values, or a run whose first or last point is an extreme, give no point twice.
TEST(ChartPoints, DecimatedRunGivesNoPointTwice)
{
    struct Case
    {
        const char* Name;
        std::vector<double> Values;
        int Columns;
        std::vector<ChartPoint> Expected;
    };
    const Case cases[] = {
        {"all equal", std::vector<double>(40, 3.0), 2, {{1, 3}, {20, 3}, {21, 3}, {40, 3}}},
        {"rising", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1, {{1, 1}, {10, 10}}},
        {"first lowest, highest inside", {0, 4, 9, 4, 4, 4}, 1, {{1, 0}, {3, 9}, {6, 4}}},
        {"highest inside, last lowest", {5, 9, 6, 6, 6, 1}, 1, {{1, 5}, {2, 9}, {6, 1}}},
    };
    for (const Case& c : cases) {
        ChartPoints points;
        for (double y : c.Values)
            points.Append(y);
        EXPECT_EQ(points.Decimated(c.Columns), c.Expected) << c.Name;
    }
}

double Wave(int i)
{
    return std::round(1000 * std::sin(i * 0.001) + 300 * std::sin(i * 0.37));
}
double Saw(int i)
{
    return i % 611;
}
double OneSpike(int i)
{
    return i == 4321 ? 1e6 : (i == 777 ? -1e6 : 0.0);
}

// Widths from 1 to more than the count, series fresh and wrapped in the ring.
TEST(ChartPoints, DecimatedLooksLikeTheFullSeries)
{
    struct Case
    {
        const char* Name;
        int Maximum;
        int Appended;
        double (*Value)(int);
    };
    const Case cases[] = {
        {"empty", 10, 0, Wave},
        {"one point", 10, 1, Wave},
        {"fresh wave", 100000, 10000, Wave},
        {"wrapped wave", 5000, 12345, Wave},
        {"wrapped saw", 3000, 8000, Saw},
        {"spikes", 10000, 10000, OneSpike},
        {"wrapped spikes", 6000, 10000, OneSpike},
    };
    for (const Case& c : cases) {
        const ChartPoints points = WrappedSeries(c.Maximum, c.Appended, c.Value);
        for (int columns : {-3, 0, 1, 2, 7, 640, 1999, 2000, 2001, 20000}) {
            SCOPED_TRACE(testing::Message() << c.Name << ", " << columns << " columns");
            ExpectDrawnLikeTheFullSeries(points, columns);
        }
    }
}

// A zoomed plot draws the points of its x range, from the last at or before its left edge to the
// first at or after its right edge, decimated as the whole series is.
TEST(ChartPoints, DecimatedBetweenDrawsTheStretchOfTheRange)
{
    struct Case
    {
        const char* Name;
        int Maximum;
        int Appended;
        double FromX;
        double ToX;
    };
    const Case cases[] = {
        {"inside, edges between points", 100000, 20000, 1234.5, 9876.25},
        {"edges on points", 100000, 20000, 1000, 3000},
        {"between two neighbours", 100000, 20000, 10.2, 10.8},
        {"few points, every one drawn", 100000, 20000, 500, 540},
        {"wrapped ring", 5000, 12345, 8000.5, 12000.5},
        {"wider than the series", 5000, 12345, -1e300, 1e300},
        {"before the first point", 5000, 12345, 100, 200},
        {"after the last point", 5000, 12345, 20000, 30000},
        {"left part cut off", 5000, 12345, 7000, 7500},
        {"one point", 10, 1, -5, 5},
    };
    for (const Case& c : cases) {
        const ChartPoints points = WrappedSeries(c.Maximum, c.Appended, Wave);
        const std::vector<ChartPoint> all = AllPoints(points);
        size_t begin = 0;
        size_t end = all.size();
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].X <= c.FromX)
                begin = i;
            if (all[i].X >= c.ToX && end == all.size())
                end = i + 1;
        }
        const std::vector<ChartPoint> stretch(all.begin() + long(begin), all.begin() + long(end));
        for (int columns : {1, 7, 640}) {
            SCOPED_TRACE(testing::Message() << c.Name << ", " << columns << " columns");
            ExpectDrawnLike(stretch, points.DecimatedBetween(columns, c.FromX, c.ToX), columns);
        }
    }
    // Nothing to draw: no points, or no range.
    EXPECT_TRUE(ChartPoints().DecimatedBetween(640, 0, 100).empty());
    EXPECT_TRUE(WrappedSeries(100, 50, Wave).DecimatedBetween(640, 30, 20).empty());
    EXPECT_TRUE(WrappedSeries(100, 50, Wave).DecimatedBetween(640, std::nan(""), 20).empty());
}

// The ranges of the decimated copy are the full series' own: rescaling the axes on it is exact.
TEST(ChartPoints, DecimatedKeepsTheRanges)
{
    for (int columns : {1, 3, 800}) {
        const ChartPoints points = WrappedSeries(50000, 70000, Wave);
        const std::vector<ChartPoint> all = AllPoints(points);
        const std::vector<ChartPoint> drawn = points.Decimated(columns);
        const auto byY = [](ChartPoint a, ChartPoint b) { return a.Y < b.Y; };
        EXPECT_LE(drawn.size(), size_t(4 * columns));
        EXPECT_EQ(drawn.front(), all.front());
        EXPECT_EQ(drawn.back(), all.back());
        EXPECT_EQ(std::min_element(drawn.begin(), drawn.end(), byY)->Y,
                  std::min_element(all.begin(), all.end(), byY)->Y);
        EXPECT_EQ(std::max_element(drawn.begin(), drawn.end(), byY)->Y,
                  std::max_element(all.begin(), all.end(), byY)->Y);
    }
}

} // namespace
