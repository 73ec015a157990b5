#include "PresentationSlots.h"

#include <algorithm>
#include <chrono>

namespace PresentationSlots {

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int DelayToSlot(int64_t nowMs, int periodMs, int offsetMs, int minDelayMs)
{
    const int64_t period = std::max(periodMs, 1);
    const int64_t earliest = nowMs + std::max(minDelayMs, 1);
    const int64_t offset = ((offsetMs % period) + period) % period;
    // The first slot at or after the earliest moment.
    int64_t slot = earliest - ((earliest - offset) % period + period) % period;
    if (slot < earliest)
        slot += period;
    return int(slot - nowMs);
}

int DelayToSlot(int periodMs, int offsetMs, int minDelayMs)
{
    return DelayToSlot(NowMs(), periodMs, offsetMs, minDelayMs);
}

} // namespace PresentationSlots
