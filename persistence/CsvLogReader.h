#pragma once

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "model/LocalTime.h"
#include "persistence/LogTimeParser.h"

// Reads a fill log that CsvLog wrote back for a chart: per row its line in the file, its time and
// its net weight (WEIGHT TARED). Lines that cannot be read are skipped and counted; a file that is
// not such a log gives a text for the operator instead. The bytes may come in any cuts (Feed), so a
// file is read in large blocks without ever being held whole.
//
// The file is the header line of LogRow's captions, then one line per row with its ten fields bare
// (no field of a row holds a comma or a line end, so nothing is quoted), Latin-1, LF line ends.
// CR LF line ends, a UTF-8 byte-order mark and a last line without its LF (a file copied through
// another system, or one the logger is still writing) are read as well.
//
// A data line is a row when it has exactly ten fields, TIME is a real date and time written as
// "yyyy-MM-dd HH:mm:ss.zzz", the six number columns are whole decimal numbers that fit in 64 bits
// and HOLD is "true" or "false"; ACTION and FILL STATUS may hold any text. Every other line, an empty
// one included, is skipped. Any bytes are safe: a line longer than MaxLineLength is never held.
class CsvLogReader
{
public:
    struct Log
    {
        QString Error; // for the operator, naming the file; empty when the file is a log
        // One entry per row, in file order, the three vectors always of one length.
        std::vector<int64_t> Lines;   // the row's line in the file; the header is line 1
        std::vector<int64_t> TimesMs; // TIME, as WallClock counts it
        std::vector<double> NetWeights;
        int64_t SkippedLines = 0;
        int64_t FirstSkippedLine = 0; // 0 when no line was skipped
        // The file holds more than MaxRows rows: only the first ones were read.
        bool Truncated = false;

        size_t RowCount() const { return Lines.size(); }
        // The times of the first and the last row; invalid without rows.
        LocalTime FirstTime() const;
        LocalTime LastTime() const;
        // "2026-12-16 08:00:00 to 16:42:10", the second date only when it differs from the first,
        // one time alone when both fall in the same second; empty without rows.
        QString TimeSpanText() const;
    };

    // Far longer than any row of a log (about 150 bytes at most).
    static constexpr qsizetype MaxLineLength = 1024;
    // The size of one read from the file.
    static constexpr qsizetype BlockSize = qsizetype(1) << 20;
    // Rows kept at most: 24 bytes each in memory, so a file of any size opens without exhausting it.
    static constexpr int64_t MaxRows = 10'000'000;

    // The whole file (a regular file only: a pipe or a device might never end).
    static Log Read(const QString& fileName, int64_t maxRows = MaxRows);

    // fileName only names the file in the error texts.
    explicit CsvLogReader(QString fileName, int64_t maxRows = MaxRows);
    // The next bytes of the file, cut anywhere.
    void Feed(QByteArrayView bytes);
    // False once the bytes so far settle the result: the file is not a log, or MaxRows are read.
    bool WantsMore() const;
    // The log, once all bytes are fed. A file that is not a log gives no rows.
    Log Finish();

    // The wall-clock date and time of a row's TimesMs: the milliseconds from 1970-01-01 00:00:00.000
    // to its TIME as if both were read on one clock without time zones or daylight saving time, so
    // that it converts back to exactly the text in the file.
    static LocalTime WallClock(int64_t timeMs);

    // The weight unit in the name the logger gives its files, "<yyyy-MM-dd-HH-mm-ss>-<unit>.csv" (in
    // any folder); empty for any other name.
    static QString UnitOfFileName(const QString& fileName);

private:
    enum class Phase
    {
        Header,
        Rows,
        NotALog,
        Full
    };

    bool TakesLines() const { return Reading == Phase::Header || Reading == Phase::Rows; }
    void Hold(QByteArrayView piece);
    void TakeHeldLine();
    void TakeLine(QByteArrayView line, bool overlong);
    void TakeHeader(QByteArrayView line, bool overlong);

    QString FileName;
    int64_t RowLimit;
    Phase Reading = Phase::Header;
    // The file's first bytes, to tell a binary file from another text file.
    static constexpr qsizetype PrefixLength = 512;
    QByteArray Prefix;
    QByteArray Partial;    // the start of a line whose LF has not come yet
    bool Overlong = false; // that line passed MaxLineLength: the rest of it is dropped
    bool Empty = true;
    int64_t LineNumber = 0;
    LogTimeParser Times;
    Log Result;
};
