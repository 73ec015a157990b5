#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include <unistd.h>

#include <QString>

#include "link/PortCatalog.h"
#include "model/LogRow.h"
#include "persistence/CsvLog.h"
#include "persistence/DiskSpaceEstimate.h"
#include "persistence/DiskSync.h"
#include "session/FillRecorder.h"
#include "session/LocalClock.h"

// What a link session takes from the world around it besides its options: its pace, its bounds, and
// the parts of the system it reaches (the serial ports present, the files, the disk, the clock).
// The defaults are the program's; tests replace one or another to stand in for an adapter plugged
// in elsewhere, a disk that fills or stalls, or a clock set to a given time.
struct LinkSeams
{
    using AppendLogFunction =
        std::function<std::optional<CsvLog::Error>(const QString& fileName,
                                                   const std::array<QString, LogRow::ColumnCount>& header,
                                                   std::span<const LogRow::Row> rows, DiskSync* sync)>;

    // While records stream, batches are at least this far apart: about the display's rate, and no
    // record waits longer than this before it is handled.
    std::chrono::milliseconds BatchInterval{45};
    // A lost device is looked for this often.
    std::chrono::milliseconds ReconnectInterval{500};
    // The serial ports present: a lost USB adapter that comes back under another name is found there
    // by its identity.
    PortCatalog::Enumeration Ports = PortCatalog::SystemPorts;
    // While saves fail, the rows stay in the log table: at most this many (about 580 bytes each);
    // the rows of further records are lost and counted until a save succeeds.
    size_t MaxHeldRows = 250000;
    // While saves fail, the automatic save is tried again this often, whether records come or not
    // (the machine may have gone quiet with rows held), and never more often with every record.
    std::chrono::milliseconds SaveRetryInterval{250};
    // Rows go to the file in pieces of at most this many, each written whole or not at all, so a
    // save that fails part way keeps only the rows it could not write and a retry on a full disk
    // writes one piece, not the whole backlog.
    size_t SaveChunkRows = 4096;
    // How long Disconnect waits for the log to reach the disk before it goes on in the background.
    std::chrono::milliseconds DisconnectSyncWait{500};
    // After a save, at most this often, the output file system's free space is set against the rate
    // of the saves since the last look: less than an hour left is told once per connection and
    // shown in the status while it lasts.
    std::chrono::milliseconds SpaceCheckInterval{10000};
    // Writes one save of rows to the log file.
    AppendLogFunction AppendLog = [](const QString& fileName, const std::array<QString, LogRow::ColumnCount>& header,
                                     std::span<const LogRow::Row> rows,
                                     DiskSync* sync) { return CsvLog::Append(fileName, header, rows, sync); };
    // Writes one save of fills to a fills file.
    FillRecorder::AppendFunction AppendFills = [](const QString& fileName, const QByteArray& headerLine,
                                                  const QByteArray& lines, DiskSync* sync) {
        return CsvLog::AppendLines(fileName, headerLine, lines, sync);
    };
    // Brings a saved file to the disk.
    DiskSync::SyncFunction LogSync = ::fsync;
    // The free bytes of the output directory's file system.
    std::function<std::optional<uint64_t>(const QString& directory)> FreeSpace = DiskSpaceEstimate::FreeBytes;
    // The local time a new log row is stamped with; none: the local clock's.
    std::function<LocalTime()> RowTime;
};
