#pragma once

#include <array>
#include <cstdint>

#include <QtGlobal>

// Messages per second over the last few seconds, in constant memory: the window is cut into short
// slots, each counting the messages received in it, so a machine at any rate costs the same.
class RateMeter
{
public:
    static constexpr qint64 SlotMsecs = 250;
    static constexpr int Slots = 20; // 5 seconds
    static constexpr qint64 WindowMsecs = SlotMsecs * Slots;

    // One message received at msecs (milliseconds on the caller's clock). One older than the
    // window the meter holds is left out.
    void Add(qint64 msecs);
    // The mean rate over the window that ends at nowMsecs.
    double PerSecond(qint64 nowMsecs) const;

private:
    std::array<int32_t, Slots> Counts{};
    std::array<qint64, Slots> SlotOf = NoSlots(); // which slot of time each counter holds

    static std::array<qint64, Slots> NoSlots();
};
