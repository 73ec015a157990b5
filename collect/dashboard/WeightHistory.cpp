#include "collect/dashboard/WeightHistory.h"

void WeightHistory::Add(qint64 msecs, int64_t netWeight)
{
    if (!Kept.empty()) {
        Point& newest = Kept.back();
        if (msecs < newest.Msecs)
            return;
        if (msecs / StepMsecs == newest.Msecs / StepMsecs) {
            newest = {msecs, netWeight};
            return;
        }
    }
    Kept.push_back({msecs, netWeight});
    while (Kept.front().Msecs < msecs - SpanMsecs)
        Kept.pop_front();
}
