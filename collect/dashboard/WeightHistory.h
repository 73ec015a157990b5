#pragma once

#include <cstdint>
#include <deque>

#include <QtGlobal>

// The last minutes of a machine's net weight for its chart, bounded: at most one point per step
// (the latest reading of each step stands for it), none older than the span before the newest.
class WeightHistory
{
public:
    static constexpr qint64 SpanMsecs = 5 * 60 * 1000;
    static constexpr qint64 StepMsecs = 200;
    static constexpr std::size_t MaxPoints = SpanMsecs / StepMsecs + 1;

    struct Point
    {
        qint64 Msecs = 0;
        int64_t NetWeight = 0;

        friend bool operator==(const Point&, const Point&) = default;
    };

    // A reading received at msecs; one older than the newest point is left out.
    void Add(qint64 msecs, int64_t netWeight);
    // Oldest first.
    const std::deque<Point>& Points() const { return Kept; }

private:
    std::deque<Point> Kept;
};
