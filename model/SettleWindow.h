#pragma once

#include <cstdint>
#include <deque>

#include <QtGlobal>

// Tells when a scale has settled: its readings over the last stretch of time, at least the settle
// time long, all lie within a band (the highest minus the lowest at most the band's width). It keeps
// the longest run of latest readings that fits the band, with their running lowest and highest, so
// each reading costs O(1) on average however long the scale takes.
class SettleWindow
{
public:
    SettleWindow(int64_t band, qint64 settleMsecs);

    // Forgets every reading.
    void Clear();
    // Adds a reading taken at timeMsecs (not before the previous one) and tells whether the readings
    // now show a settled scale.
    bool Add(qint64 timeMsecs, int64_t weight);

private:
    struct Reading
    {
        uint64_t Sequence;
        qint64 TimeMsecs;
        int64_t Weight;
    };

    int64_t Band;
    qint64 SettleMsecs;
    uint64_t NextSequence = 0;
    // The latest readings that fit the band, oldest first.
    std::deque<Reading> Run;
    // Of Run: the readings that are the lowest (Lows) or highest (Highs) of all that follow them,
    // so the fronts are the lowest and the highest of Run.
    std::deque<Reading> Lows;
    std::deque<Reading> Highs;
};
