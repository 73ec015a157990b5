#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The lines of a machine's .collected file, what its rows in the files hold:
//
//   "<series> <first> <last>"  the seqs first..last of the series are in the files ("<series> <seq>",
//                              as an earlier version wrote it, held 1..seq);
//   "+ <file> <size> <length> <series> <first> <last> ..."
//                              an intent, written before a block of rows is appended to <file> (a
//                              name in the machine's directory) of <size> bytes (0 when there is
//                              none yet): the block takes <length> bytes and holds those seqs.
//
// A block's ranges follow its intent once the block is in its file, and a new intent is written
// only after them; so only the last intent can lack its ranges, when the collector was stopped (or
// its .collected could not be written) between the two writes. The block's file then tells what
// happened. An intent has more fields than a range has, so a reader that knows only ranges passes
// over it.
namespace CollectedFile {

// Ranges of seqs: series, first, last.
using Ranges = std::vector<std::tuple<QString, uint64_t, uint64_t>>;

// Adds seq to the ranges, joining it to the last range when it follows that range's last seq.
void Add(Ranges& ranges, const QString& series, uint64_t seq);

QByteArray RangeLine(const QString& series, uint64_t first, uint64_t last);
// The lines of the ranges, one each.
QByteArray RangeLines(const Ranges& ranges);

struct Intent
{
    QString File;
    qint64 Size = 0;
    qint64 Length = 0;
    Ranges Seqs;
};
QByteArray IntentLine(const Intent& intent);

// Calls each(series, first, last) for every range line that can be read, in the file's order.
void ReadRanges(const QString& fileName, const std::function<void(const QByteArray&, uint64_t, uint64_t)>& each);

// The file's last intent when the ranges after it do not hold all of its seqs; none else.
std::optional<Intent> Unfinished(const QString& fileName);

} // namespace CollectedFile
