#pragma once

#include <cstdint>

#include <QtGlobal>

#include "model/LocalTime.h"

// Local wall-clock time for stamping records, cheaply. Converting the system time to local time
// costs about a microsecond, far more than building a whole log row, so the offset from UTC is
// looked up at most once a second and added to the UTC time.
class LocalClock
{
public:
    // The current local date and time.
    LocalTime Now();
    // The local date and time at a given UTC time in milliseconds since the epoch.
    LocalTime At(qint64 utcMsecs);

private:
    // The UTC second (milliseconds since the epoch divided by 1000, rounded down) that the offset
    // was looked up for; no second has this number.
    qint64 OffsetSecond = INT64_MIN;
    qint64 OffsetMsecs = 0;
    // The time of the last call: a clock that goes back makes the offset be looked up again.
    qint64 LastUtcMsecs = INT64_MIN;
};
