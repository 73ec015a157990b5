#include "model/ChartPoints.h"

#include <algorithm>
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
    if (Size == 0)
        FirstX = 1;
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
    const size_t count = size_t(Size);
    const size_t runs = size_t(std::max(columns, 1));
    std::vector<ChartPoint> points;
    if (count <= PointsPerColumnKept * runs) {
        points.reserve(count);
        for (size_t i = 0; i < count; ++i)
            points.push_back(At(i));
        return points;
    }

    points.reserve(PointsPerColumnKept * runs);
    size_t lastKept = SIZE_MAX;
    const auto keep = [&](size_t index) {
        if (index != lastKept)
            points.push_back(At(index));
        lastKept = index;
    };
    for (size_t run = 0; run < runs; ++run) {
        const size_t begin = count * run / runs;
        const size_t end = count * (run + 1) / runs;
        const auto [low, high] = LowestAndHighest(begin, end);
        keep(begin);
        keep(std::min(low, high));
        keep(std::max(low, high));
        keep(end - 1);
    }
    return points;
}

ChartPoint ChartPoints::At(size_t index) const
{
    return {X(int(index)), Y(int(index))};
}

std::array<std::span<const double>, 2> ChartPoints::Spans(size_t begin, size_t end) const
{
    if (begin == end)
        return {};
    const size_t capacity = Values.size();
    const size_t start = (Head + begin) & (capacity - 1);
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
    std::copy(second.begin(), second.end(), std::copy(first.begin(), first.end(), larger.begin()));
    Values.swap(larger);
    Head = 0;
}
