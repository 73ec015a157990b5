#pragma once

#include <array>
#include <optional>
#include <span>

#include <QByteArray>
#include <QString>

#include "model/LogRow.h"

class DiskSync;

// The fill log on disk: one CSV file per connection, appended to by every save.
namespace CsvLog {

// A failed save: the system's error number and a message naming the file.
struct Error
{
    int Code = 0;
    QString Message;
};

// Bytes a line of these fields takes in the file: the fields, the commas between them, the LF.
qsizetype LineLength(std::span<const QString, LogRow::ColumnCount> fields);

// outputPath + "/" (unless it already ends in "/" or "\") + connectStamp + "-" + unitText + ".csv".
// The directory text is kept as it is; a relative one resolves against the working directory.
QString LogFileName(const QString& outputPath, const QString& connectStamp, const QString& unitText);

// Appends the rows to the file, one line each, in order. A file that does not exist yet is created
// and gets the header line first; an existing file only gets data lines. Fields are written bare,
// joined by ",", each line ends in a single LF, texts as Latin-1 bytes without a byte-order mark.
//
// On success the data is in the file; it has been flushed to the disk, or, with a DiskSync, is on
// its way there (a new file's name is on the disk already, unless its directory may not be read, as
// a drop box). On failure the file is left exactly as it was before the call (a file this call
// created is removed again), so the caller can keep its rows and try the same save later without
// writing any row twice.
std::optional<Error> Append(const QString& fileName, const std::array<QString, LogRow::ColumnCount>& header,
                            std::span<const LogRow::Row> rows, DiskSync* sync = nullptr);

// The same save for lines already made (each ended by its LF): a file this call creates gets
// headerLine and an LF first. Whole or not at all, as Append.
std::optional<Error> AppendLines(const QString& fileName, const QByteArray& headerLine, const QByteArray& lines,
                                 DiskSync* sync = nullptr);

// The same save for bytes written as they are, also to a file this call creates.
std::optional<Error> AppendBytes(const QString& fileName, const QByteArray& bytes, DiskSync* sync = nullptr);

} // namespace CsvLog
