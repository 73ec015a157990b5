#include "session/LocalClock.h"

#include <QDateTime>

namespace {

constexpr qint64 MsecsPerDay = 24 * 3600 * 1000;
// The Julian day of 1970-01-01, the first day of the epoch.
constexpr qint64 EpochJulianDay = 2440588;

// x divided by y, rounded down; y must be positive.
qint64 FloorDiv(qint64 x, qint64 y)
{
    return x / y - (x % y < 0 ? 1 : 0);
}

} // namespace

LocalTime LocalClock::Now()
{
    return At(QDateTime::currentMSecsSinceEpoch());
}

LocalTime LocalClock::At(qint64 utcMsecs)
{
    // The offset changes (daylight saving) only at a whole second of UTC, so it holds for the
    // whole second it was looked up in: each new second takes it from the system again.
    const qint64 second = FloorDiv(utcMsecs, 1000);
    if (second != OffsetSecond || utcMsecs < LastUtcMsecs) {
        OffsetMsecs = qint64{QDateTime::fromMSecsSinceEpoch(utcMsecs).offsetFromUtc()} * 1000;
        OffsetSecond = second;
    }
    LastUtcMsecs = utcMsecs;
    // The wall clock's milliseconds since its own 1970-01-01 00:00, split into a day and a time of day.
    const qint64 localMsecs = utcMsecs + OffsetMsecs;
    const qint64 day = FloorDiv(localMsecs, MsecsPerDay);
    return {QDate::fromJulianDay(EpochJulianDay + day),
            QTime::fromMSecsSinceStartOfDay(static_cast<int>(localMsecs - day * MsecsPerDay))};
}
