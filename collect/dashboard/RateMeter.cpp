#include "collect/dashboard/RateMeter.h"

std::array<qint64, RateMeter::Slots> RateMeter::NoSlots()
{
    std::array<qint64, Slots> none;
    none.fill(-1);
    return none;
}

void RateMeter::Add(qint64 msecs)
{
    if (msecs < 0)
        return;
    const qint64 slot = msecs / SlotMsecs;
    const std::size_t index = static_cast<std::size_t>(slot % Slots);
    if (SlotOf[index] > slot)
        return; // its counter already holds a later slot: the message is older than the window
    if (SlotOf[index] != slot) {
        SlotOf[index] = slot;
        Counts[index] = 0;
    }
    ++Counts[index];
}

double RateMeter::PerSecond(qint64 nowMsecs) const
{
    const qint64 nowSlot = nowMsecs / SlotMsecs;
    int64_t count = 0;
    for (std::size_t i = 0; i < Slots; ++i) {
        if (SlotOf[i] > nowSlot - Slots && SlotOf[i] <= nowSlot)
            count += Counts[i];
    }
    // The counted slots reach from the start of the oldest to now, part of the current one.
    const qint64 span = nowMsecs - (nowSlot - Slots + 1) * SlotMsecs;
    return static_cast<double>(count) * 1000.0 / static_cast<double>(span);
}
