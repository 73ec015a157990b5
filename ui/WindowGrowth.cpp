#include "WindowGrowth.h"

#include <algorithm>

QRect WindowGrowth::Widened(const QRect& frame, const QRect& available, int extra)
{
    const int width = std::clamp(frame.width() + extra, frame.width(), std::max(frame.width(), available.width()));
    QRect widened(frame.topLeft(), QSize(width, frame.height()));
    // Past the right edge it moves left, but never beyond the left edge.
    if (const int overflow = widened.right() - available.right(); overflow > 0)
        widened.translate(-std::min(overflow, std::max(frame.left() - available.left(), 0)), 0);
    return widened;
}
