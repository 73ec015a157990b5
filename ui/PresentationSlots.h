#pragma once

#include <cstdint>

// The windows show what changed on a common grid of the monotonic clock: each kind of redraw has
// its own place in the period, so redraws at the same rate never fall into the same pass of the
// event loop, where a record arriving meanwhile would wait for all of them at once.
namespace PresentationSlots {

// Milliseconds of the monotonic clock.
int64_t NowMs();

// Milliseconds from nowMs to the first moment at least minDelayMs away (and at least 1 ms, so a
// redraw is never repeated at the moment it ran) that lies offsetMs into a period of periodMs.
int DelayToSlot(int64_t nowMs, int periodMs, int offsetMs, int minDelayMs = 1);

// The same from now.
int DelayToSlot(int periodMs, int offsetMs, int minDelayMs = 1);

} // namespace PresentationSlots
