#pragma once

#include <chrono>
#include <cstdint>

// A condition that may come back with every record (records that cannot be handled, rows lost while
// the log table is full), told as a journal reads it: one line when it starts, at most one every
// interval while it goes on, and a summary with the count once it ends. Never a line per record.
class RecurringCondition
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Line
    {
        None,    // nothing to tell for this occurrence
        Started, // the first occurrence
        GoingOn  // the first occurrence an interval or more after the last line
    };

    // One more occurrence at now: the line due for it.
    Line Occurred(Clock::time_point now, Clock::duration interval);
    // The condition is over: true when it had started (its summary is due). The count stays readable
    // until the condition starts again.
    bool End();

    bool Active() const { return IsActive; }
    // The occurrences since the condition started.
    uint64_t Count() const { return Occurrences; }

private:
    bool IsActive = false;
    uint64_t Occurrences = 0;
    Clock::time_point LastLine;
};
