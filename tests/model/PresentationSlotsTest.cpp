#include "model/PresentationSlots.h"

#include <gtest/gtest.h>

namespace {

struct SlotCase
{
    int64_t Now;
    int Period;
    int Offset;
    int MinDelay;
    int Expected;
};

TEST(PresentationSlots, DelayReachesTheNextSlotOfItsPlaceInThePeriod)
{
    const SlotCase cases[] = {
        {0, 100, 0, 1, 100},       // on a slot: the next one, never the same moment again
        {30, 100, 0, 1, 70},       //
        {99, 100, 0, 1, 1},        //
        {30, 100, 50, 1, 20},      // the chart's place, halfway
        {50, 100, 50, 1, 100},     //
        {51, 100, 50, 1, 99},      //
        {1234567, 100, 50, 1, 83}, // any moment of a long run
        {-30, 100, 0, 1, 30},      // a clock below zero
        {30, 100, 150, 1, 20},     // an offset beyond the period is taken modulo
        {30, 100, 50, 40, 120},    // a slot closer than the least delay is skipped
        {30, 100, 50, 250, 320},   //
        {30, 100, 50, 20, 20},     // exactly the least delay away is taken
        {10, 1, 0, 1, 1},          // every millisecond
        {10, 0, 0, 1, 1},          // a period of zero counts as one
    };
    for (const SlotCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "now " << c.Now << " period " << c.Period << " offset " << c.Offset
                                        << " least " << c.MinDelay);
        const int delay = PresentationSlots::DelayToSlot(c.Now, c.Period, c.Offset, c.MinDelay);
        EXPECT_EQ(delay, c.Expected);
    }
}

TEST(PresentationSlots, TwoPlacesOfOnePeriodNeverMeet)
{
    // Whenever each is asked for, the main window's slots and the chart's stay half a period apart.
    for (int64_t now = 0; now < 1000; now += 7) {
        const int64_t main = now + PresentationSlots::DelayToSlot(now, 100, 0);
        const int64_t chart = now + PresentationSlots::DelayToSlot(now, 100, 50);
        EXPECT_EQ(main % 100, 0);
        EXPECT_EQ(chart % 100, 50);
        EXPECT_GT(main, now);
        EXPECT_LE(main, now + 100);
        EXPECT_GT(chart, now);
        EXPECT_LE(chart, now + 100);
    }
}

} // namespace
