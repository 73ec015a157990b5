#include "session/RecurringCondition.h"

#include <utility>

RecurringCondition::Line RecurringCondition::Occurred(Clock::time_point now, Clock::duration interval)
{
    if (!std::exchange(IsActive, true)) {
        Occurrences = 1;
        LastLine = now;
        return Line::Started;
    }
    ++Occurrences;
    if (now - LastLine < interval)
        return Line::None;
    LastLine = now;
    return Line::GoingOn;
}

bool RecurringCondition::End()
{
    return std::exchange(IsActive, false);
}
