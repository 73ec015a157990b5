#include "model/LocalClock.h"

QDateTime LocalClock::Now()
{
    return At(QDateTime::currentMSecsSinceEpoch());
}

QDateTime LocalClock::At(qint64 utcMsecs)
{
    // The offset changes (daylight saving) only at a whole second of UTC, so it holds for the
    // whole second it was looked up in: each new second takes it from the system again.
    const qint64 second = utcMsecs / 1000 - (utcMsecs % 1000 < 0 ? 1 : 0);
    if (second != OffsetSecond || utcMsecs < LastUtcMsecs) {
        OffsetMsecs = qint64{QDateTime::fromMSecsSinceEpoch(utcMsecs).offsetFromUtc()} * 1000;
        OffsetSecond = second;
    }
    LastUtcMsecs = utcMsecs;
    return QDateTime::fromMSecsSinceEpoch(utcMsecs + OffsetMsecs, Qt::UTC);
}
