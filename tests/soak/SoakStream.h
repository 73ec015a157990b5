#pragma once

#include <cstdint>
#include <random>
#include <string_view>

#include <QByteArray>

#include "sim/MachineModel.h"

// The lines of a soak run, in the order they go on the wire: the simulated machine's records, each
// with its own container number (the line's number, from 1), and one line in every hundred
// corrupted in one of several ways. Each line comes with what the logger must make of it, decided
// from the decoding rules: whether it is shown as valid or invalid, and whether it becomes a log
// row with which container number and weight. The same seed gives the same lines, so one pass can
// plan what the check expects and another can feed the logger.
class SoakStream
{
public:
    enum class Kind : uint8_t
    {
        Record,             // a record as the machine sends it
        CutShort,           // a record cut off before its "$": not framed
        Garbage,            // random bytes, alone or before or after a record: not framed
        MissingFraming,     // a record without its "#", its "$" or both
        BlanksInField,      // blanks inside a field after the weight: the fields after it shift,
                            // but it is still a record of at least 21 fields and logs a row
        RunawayLine,        // kilobytes without CR LF: the next record becomes part of the line,
                            // which is dropped as overlong and shown once, shortened, as invalid
        OverlongLine,       // kilobytes with CR LF (framed or not): dropped, shown invalid
        TooFewFields,       // framed but fewer than 21 fields: shown valid, decoding fails, no row
        UnconvertibleField, // a field after the container number that is no number: a row, and
                            // that field keeps the value of the record before
        Swallowed           // the record after a runaway line: never seen by itself
    };
    static constexpr int KindCount = 10;
    static std::string_view KindName(Kind kind);

    enum class Shown : uint8_t
    {
        Nothing, // part of another line
        Valid,
        Invalid
    };

    struct Line
    {
        QByteArray Wire; // the bytes sent, CR LF included where the line has one
        Kind LineKind = Kind::Record;
        Shown Mark = Shown::Valid;
        bool Row = true;       // the logger logs a row for it
        int64_t Container = 0; // the row's container number
        int32_t Weight = 0;    // the row's weight
    };

    SoakStream(uint32_t seed, size_t count);

    // The next line; false after the last one.
    bool Next(Line& line);

    // One line in this many is corrupted; the first and last line of each block are always clean,
    // so no two corrupted lines meet and the stream starts and ends with records.
    static constexpr size_t Block = 100;
    // Overlong lines are this long, at least and at most (bytes).
    static constexpr int OverlongMin = 5 * 1024;
    static constexpr int OverlongMax = 20 * 1024;

private:
    QByteArray RecordBody(int64_t container) const; // "#...$" without CR LF
    // Any bytes but CR and LF, so they never end a line.
    QByteArray RandomBytes(int length);
    int Uniform(int low, int high);
    void Corrupt(Line& line, const QByteArray& body);

    size_t Count;
    size_t Index = 0;
    size_t CorruptAt = 0;      // index of the corrupted line in the current block
    bool SwallowNext = false;  // the line before was a runaway line
    int32_t DecodedWeight = 0; // the weight the logger's decoded record holds so far
    MachineModel Machine;
    std::mt19937 Random;
};
