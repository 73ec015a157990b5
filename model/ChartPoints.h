#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

// One point as the chart draws it.
struct ChartPoint
{
    double X;
    double Y;

    bool operator==(const ChartPoint&) const = default;
};

// The points of the live chart. A point's x is always the previous point's x plus 1 (1 on an empty
// series), so only the first x and the y values are stored, in a ring buffer that grows by doubling:
// appending and dropping the oldest point allocate nothing, and the values lie in at most two
// contiguous spans that a scan runs through at memory speed.
class ChartPoints
{
public:
    // Appends y at the last x plus 1 (at 1 when empty) and returns that x.
    double Append(double y);
    // Drops the oldest point, if any; the others keep their x. The storage stays for the points to
    // come, so it holds at most twice the largest count since the last Clear.
    void RemoveFirst();
    // Drops every point and gives the storage back; the next point gets x = 1.
    void Clear();

    int Count() const { return Size; }
    // index in [0, Count())
    double X(int index) const { return FirstX + index; }
    double Y(int index) const { return Values[(Head + size_t(index)) & (Values.size() - 1)]; }

    // The points to draw as a polyline in a chart `columns` pixels wide (at least one). Up to
    // PointsPerColumnKept times as many points as columns come back as they are. Beyond that the
    // indexes are split into `columns` consecutive runs (run c from c * Count() / columns up to
    // before (c + 1) * Count() / columns), and each run gives its first, lowest, highest and last
    // point in index order, each point once. Every column then covers the same vertical extent and
    // joins its neighbours as the full line does, so the picture is the same at pixel resolution;
    // and the first and last x and the global extremes stay, so rescaling the axes on the copy
    // gives the full data's ranges.
    std::vector<ChartPoint> Decimated(int columns) const;
    // The same for the stretch of points that draws the x range [fromX, toX]: from the last point at
    // or before fromX to the first at or after toX (clamped to the points kept), so the line runs on
    // to both edges of a zoomed plot. Empty when nothing is kept or fromX > toX.
    std::vector<ChartPoint> DecimatedBetween(int columns, double fromX, double toX) const;

    static constexpr int PointsPerColumnKept = 4;

private:
    ChartPoint At(size_t index) const;
    // Decimated() over the points [begin, end).
    std::vector<ChartPoint> Decimate(int columns, size_t begin, size_t end) const;
    // The values of the points [begin, end) as they lie in the ring: one span, or two when they wrap.
    std::array<std::span<const double>, 2> Spans(size_t begin, size_t end) const;
    // The indexes of a lowest and a highest value among the points [begin, end), begin < end.
    std::pair<size_t, size_t> LowestAndHighest(size_t begin, size_t end) const;
    void Grow();

    std::vector<double> Values; // a power of two long, or empty
    size_t Head = 0;            // where the first point's y is
    int Size = 0;
    double FirstX = 1;
};
