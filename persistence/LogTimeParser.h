#pragma once

#include <cstdint>

#include <QByteArrayView>

// Reads a time written as the log's TIME column writes it, "yyyy-MM-dd HH:mm:ss.zzz", into the
// milliseconds that CsvLogReader::WallClock counts: from 1970-01-01 00:00:00.000 to that wall-clock
// time, both read on one clock without time zones or daylight saving time. Only real dates from
// year 1 on are read. It keeps the day of the last date it read, since most lines of a file share
// their date with the line before, so a time costs a few comparisons.
class LogTimeParser
{
public:
    // False, and timeMs untouched, for anything but such a time.
    bool Parse(QByteArrayView field, int64_t& timeMs);

private:
    bool DateKnown = false;
    char LastDate[10] = {};
    int64_t LastDays = 0;
};
