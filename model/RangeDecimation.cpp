#include "model/RangeDecimation.h"

#include <algorithm>

namespace RangeDecimation {

std::pair<size_t, size_t> InRange(std::span<const int64_t> xs, double fromX, double toX)
{
    const auto first = std::lower_bound(xs.begin(), xs.end(), fromX,
                                        [](int64_t x, double from) { return double(x) < from; });
    const auto end =
        std::upper_bound(first, xs.end(), toX, [](double to, int64_t x) { return to < double(x); });
    return {size_t(first - xs.begin()), size_t(end - xs.begin())};
}

std::vector<ChartPoint> Decimated(std::span<const int64_t> xs, std::span<const double> ys, double fromX,
                                  double toX, int columns)
{
    const size_t size = std::min(xs.size(), ys.size());
    xs = xs.first(size);
    ys = ys.first(size);
    auto [begin, end] = InRange(xs, fromX, toX);
    if (begin > 0)
        --begin;
    if (end < size)
        ++end;
    const auto at = [&](size_t index) { return ChartPoint{double(xs[index]), ys[index]}; };

    std::vector<ChartPoint> points;
    const size_t count = end - begin;
    const size_t runs = size_t(std::max(columns, 1));
    if (count <= ChartPoints::PointsPerColumnKept * runs) {
        points.reserve(count);
        for (size_t i = begin; i < end; ++i)
            points.push_back(at(i));
        return points;
    }

    points.reserve(ChartPoints::PointsPerColumnKept * runs);
    size_t lastKept = SIZE_MAX;
    const auto keep = [&](size_t index) {
        if (index != lastKept)
            points.push_back(at(index));
        lastKept = index;
    };
    for (size_t run = 0; run < runs; ++run) {
        const size_t first = begin + count * run / runs;
        const size_t last = begin + count * (run + 1) / runs - 1;
        // The first lowest and the first highest, as ChartPoints picks them.
        size_t lowAt = first;
        size_t highAt = first;
        for (size_t i = first + 1; i <= last; ++i) {
            if (ys[i] < ys[lowAt])
                lowAt = i;
            if (ys[i] > ys[highAt])
                highAt = i;
        }
        keep(first);
        keep(std::min(lowAt, highAt));
        keep(std::max(lowAt, highAt));
        keep(last);
    }
    return points;
}

} // namespace RangeDecimation
