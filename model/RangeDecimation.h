#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "model/ChartPoints.h"

// Thins a long series to what a chart can show of the stretch its x axis shows, so that a million
// points draw as quickly as a few thousand and zooming in still shows every point once it is close
// enough.
namespace RangeDecimation {

// The indexes [first, end) of the points with fromX <= xs[i] <= toX; xs ascending.
std::pair<size_t, size_t> InRange(std::span<const int64_t> xs, double fromX, double toX);

// The points (xs[i], ys[i]), xs ascending, to draw as a polyline where the x axis shows
// [fromX, toX] across `columns` pixels (at least one). The points in that stretch come with the
// nearest one on either side of it, so that the line runs on to the chart's edges. Up to
// ChartPoints::PointsPerColumnKept times as many points as columns come back as they are; beyond
// that they are thinned as ChartPoints::Decimated thins a whole series: split by index into
// `columns` consecutive runs, each giving its first, lowest, highest and last point in index order,
// each point once. The picture is the same at pixel resolution, and the stretch's first and last
// points and its extremes stay. Only the first min(xs.size(), ys.size()) points count.
std::vector<ChartPoint> Decimated(std::span<const int64_t> xs, std::span<const double> ys, double fromX,
                                  double toX, int columns);

} // namespace RangeDecimation
