#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "session/RecurringCondition.h"

namespace {

using namespace std::chrono_literals;
using Line = RecurringCondition::Line;

// Occurrences at these times (in ms) give these lines, with an interval of 5 s.
TEST(RecurringCondition, OneLineAtTheStartThenAtMostOneAnInterval)
{
    struct Step
    {
        int AtMs;
        Line Expected;
    };
    const std::vector<Step> steps = {
        {0, Line::Started}, {1, Line::None},       {4999, Line::None}, {5000, Line::GoingOn},
        {5001, Line::None}, {9999, Line::None},    {10000, Line::GoingOn},
        {30000, Line::GoingOn}, // after a pause: at once, as the next line is due
        {30001, Line::None},
    };
    RecurringCondition condition;
    const RecurringCondition::Clock::time_point start;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.AtMs);
        EXPECT_EQ(condition.Occurred(start + std::chrono::milliseconds(step.AtMs), 5s), step.Expected);
    }
    EXPECT_TRUE(condition.Active());
    EXPECT_EQ(condition.Count(), steps.size());
}

TEST(RecurringCondition, EndsOnceWithItsCountAndStartsAfresh)
{
    RecurringCondition condition;
    const RecurringCondition::Clock::time_point start;
    EXPECT_FALSE(condition.End()); // never started: no summary
    for (int i = 0; i < 1000; ++i)
        condition.Occurred(start + std::chrono::milliseconds(i), 5s);
    EXPECT_TRUE(condition.End());
    EXPECT_FALSE(condition.Active());
    EXPECT_EQ(condition.Count(), 1000u);
    EXPECT_FALSE(condition.End()); // told once

    // Again, a moment later: a new start with a count of its own.
    EXPECT_EQ(condition.Occurred(start + 1001ms, 5s), Line::Started);
    EXPECT_EQ(condition.Count(), 1u);
}

} // namespace
