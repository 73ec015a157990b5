/*
 * Keeps a series of y values in a ring and thins it for drawing. Point indexes count from the
 * oldest point and become slots by adding Head and masking with the capacity minus one, which
 * needs a power-of-two capacity. Both public decimation methods hand an index range to Decimate,
 * which finds each run's extremes through LowestAndHighest, Spans and Scan.
 */
#include "model/ChartPoints.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr size_t FirstCapacity = 16;

struct Extremes
{
    double Low;
    double High;
    size_t LowAt;
    size_t HighAt;
};

// Folds one contiguous run of values into e; index is the point index of values[0].
void Scan(std::span<const double> values, size_t index, Extremes& e)
{
    for (size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        if (v < e.Low) {
            e.Low = v;
            e.LowAt = index + i;
        }
        if (v > e.High) {
            e.High = v;
            e.HighAt = index + i;
        }
    }
}

} // namespace

double ChartPoints::Append(double y)
{
    // RemoveFirst may have emptied the series with FirstX already moved on.
    if (Size == 0)
        FirstX = 1;
    // Also true for the very first point, when both are 0; the mask below needs storage to exist.
    if (size_t(Size) == Values.size())
        Grow();
    Values[(Head + size_t(Size)) & (Values.size() - 1)] = y;
    ++Size;
    return X(Size - 1);
}

void ChartPoints::RemoveFirst()
{
    if (Size == 0)
        return;
    Head = (Head + 1) & (Values.size() - 1);
    --Size;
    FirstX += 1;
}

void ChartPoints::Clear()
{
    std::vector<double>().swap(Values);
    Head = 0;
    Size = 0;
    FirstX = 1;
}

std::vector<ChartPoint> ChartPoints::Decimated(int columns) const
{
    return Decimate(columns, 0, size_t(Size));
}

std::vector<ChartPoint> ChartPoints::DecimatedBetween(int columns, double fromX, double toX) const
{
    // Written as a negation so that a NaN edge gives an empty result too.
    if (Size == 0 || !(fromX <= toX))
        return {};
    // In doubles first: a plot zoomed far out has edges no index type holds.
    const double last = double(Size - 1);
    // With FirstX 5 and ten points, the range 7.3 to 9.1 gives begin 2 and end 6: the points at x
    // 7 to 10.
    const double begin = std::clamp(std::floor(fromX - FirstX), 0.0, last);
    const double end = std::clamp(std::ceil(toX - FirstX), 0.0, last) + 1;
    return Decimate(columns, size_t(begin), size_t(end));
}

std::vector<ChartPoint> ChartPoints::Decimate(int columns, size_t begin, size_t end) const
{
    const size_t count = end - begin;
    const size_t runs = size_t(std::max(columns, 1));
    std::vector<ChartPoint> points;
    if (count <= PointsPerColumnKept * runs) {
        points.reserve(count);
        for (size_t i = begin; i < end; ++i)
            points.push_back(At(i));
        return points;
    }

    points.reserve(PointsPerColumnKept * runs);
    size_t lastKept = SIZE_MAX;
    // Indexes arrive in ascending order, so comparing with the last one kept is enough to drop
    // repeats.
    const auto keep = [&](size_t index) {
        if (index != lastKept)
            points.push_back(At(index));
        lastKept = index;
    };
    for (size_t run = 0; run < runs; ++run) {
        // Here count exceeds four times runs, so no run is empty, as LowestAndHighest requires: 9
        // points in 2 columns split into 4 and 5.
        const size_t runBegin = begin + count * run / runs;
        const size_t runEnd = begin + count * (run + 1) / runs;
        const auto [low, high] = LowestAndHighest(runBegin, runEnd);
        keep(runBegin);
        keep(std::min(low, high));
        keep(std::max(low, high));
        keep(runEnd - 1);
    }
    return points;
}

ChartPoint ChartPoints::At(size_t index) const
{
    return {X(int(index)), Y(int(index))};
}

std::array<std::span<const double>, 2> ChartPoints::Spans(size_t begin, size_t end) const
{
    // Grow comes here before any storage exists, when there is no capacity to mask with.
    if (begin == end)
        return {};
    const size_t capacity = Values.size();
    const size_t start = (Head + begin) & (capacity - 1);
    // With capacity 16 and Head 14, points 0 to 4 lie in slots 14 and 15, then 0 to 2.
    const size_t first = std::min(end - begin, capacity - start);
    return {std::span(Values.data() + start, first), std::span(Values.data(), end - begin - first)};
}

std::pair<size_t, size_t> ChartPoints::LowestAndHighest(size_t begin, size_t end) const
{
    const auto [first, second] = Spans(begin, end);
    Extremes e{first[0], first[0], begin, begin};
    Scan(first, begin, e);
    Scan(second, begin + first.size(), e);
    return {e.LowAt, e.HighAt};
}

void ChartPoints::Grow()
{
    std::vector<double> larger(std::max(FirstCapacity, 2 * Values.size()));
    const auto [first, second] = Spans(0, size_t(Size));
    // The copy unwraps the ring, oldest value first, so Head has to restart at 0.
    std::copy(second.begin(), second.end(), std::copy(first.begin(), first.end(), larger.begin()));
    Values.swap(larger);
    Head = 0;
}
