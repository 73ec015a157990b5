#include "model/SettleWindow.h"

#include <algorithm>

SettleWindow::SettleWindow(int64_t band, qint64 settleMsecs) : Band(band), SettleMsecs(settleMsecs) {}

void SettleWindow::Clear()
{
    Run.clear();
    Lows.clear();
    Highs.clear();
}

bool SettleWindow::Add(qint64 timeMsecs, int64_t weight)
{
    const Reading reading{NextSequence++, timeMsecs, weight};
    Run.push_back(reading);
    while (!Lows.empty() && Lows.back().Weight >= weight)
        Lows.pop_back();
    Lows.push_back(reading);
    while (!Highs.empty() && Highs.back().Weight <= weight)
        Highs.pop_back();
    Highs.push_back(reading);

    // Drop the oldest readings until the run fits the band again. The newest reading is in both
    // Lows and Highs, so neither empties.
    while (Highs.front().Weight - Lows.front().Weight > Band) {
        const uint64_t dropped = std::min(Lows.front().Sequence, Highs.front().Sequence);
        while (Run.front().Sequence <= dropped)
            Run.pop_front();
        if (Lows.front().Sequence == dropped)
            Lows.pop_front();
        else
            Highs.pop_front();
    }
    return Run.back().TimeMsecs - Run.front().TimeMsecs >= SettleMsecs;
}
