#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include <QString>

#include "model/LogRow.h"

// Which file of a connection each log row goes to. Without the daily option every row goes to the
// connection's one file. With it, every row goes to the file of the local date of its TIME column:
// the rows of the connect day to the connection's first file, named by the connect time, the rows
// of any other day to that day's file, named by the moment it starts, its local midnight.
namespace DailyLogFiles {

// A run of consecutive rows that go to one file.
struct Piece
{
    QString Stamp; // the file's stamp, "yyyy-MM-dd-HH-mm-ss"
    size_t First = 0;
    size_t Count = 0;

    friend bool operator==(const Piece&, const Piece&) = default;
};

// The stamp of the file a row of the given TIME text ("yyyy-MM-dd HH:mm:ss.zzz") goes to. A time
// text without a date keeps the row in the connection's first file.
QString StampFor(const QString& connectStamp, const QString& rowTime, bool newFileAtMidnight);

// The rows, in order, cut into runs that go to one file each. Each row lies in exactly one piece.
// No rows give one empty piece for the connection's first file, so a save still makes that file.
std::vector<Piece> Split(const QString& connectStamp, std::span<const LogRow::Row> rows,
                         bool newFileAtMidnight);

} // namespace DailyLogFiles
