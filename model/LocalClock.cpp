#include "model/LocalClock.h"



QDateTime LocalClock::Now()
{
    return At(QDateTime::currentMSecsSinceEpoch());
}

QDateTime LocalClock::At(qint64 utcMsecs)
{
    if (utcMsecs >= OffsetValidUntil || utcMsecs < OffsetValidUntil - 1000) {
        // A change of the offset (daylight saving) shows within a second.
        OffsetMsecs = qint64{QDateTime::fromMSecsSinceEpoch(utcMsecs).offsetFromUtc()} * 1000;
        OffsetValidUntil = utcMsecs + 1000;
    }
    return QDateTime::fromMSecsSinceEpoch(utcMsecs + OffsetMsecs, Qt::UTC);
}
