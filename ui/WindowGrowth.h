#pragma once

#include <QRect>

// Where a window goes when it widens for a part of it that gets wider: it keeps its left edge while
// the screen has room to the right, moves left as far as it must, and grows no wider than the
// screen's available width. Rectangles are frame geometries in screen coordinates.
class WindowGrowth
{
public:
    static QRect Widened(const QRect& frame, const QRect& available, int extra);
};
