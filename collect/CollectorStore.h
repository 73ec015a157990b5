#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include <QString>

#include "model/LogRow.h"
#include "persistence/DiskSync.h"
#include "publish/RecordMessage.h"

// The records of many machines as the loggers' own CSV files: each machine's rows go to
// <output>/<machine id>/<yyyy-mm-dd>.csv by the local date of the logger's row, in exactly the
// format of the logger's log (header, rows, LF), with the same durable, group-committed saves.
// Each record is written once: a message that comes again (its run and seq seen) is passed over,
// also after a restart of the collector, which finds the last seq of each run in
// <output>/<machine id>/.collected.
class CollectorStore
{
public:
    // failed: a sync to the disk failed (called on the sync thread).
    CollectorStore(QString outputDirectory, std::function<void(const QString&)> syncFailed);

    enum class Outcome
    {
        Taken,     // its row waits for Flush
        Duplicate, // written already, or waiting
        Rejected   // the machine id cannot name a directory
    };
    Outcome Take(const QString& machineId, const RecordMessage::ParsedRecord& record);

    // Writes the rows taken, in order; the error text of the first machine whose rows could not be
    // written (they wait for the next Flush), or none.
    std::optional<QString> Flush();
    // Rows taken and not yet written.
    size_t Pending() const { return PendingRows; }
    // Waits until every file written is on the disk.
    void WaitForDisk() { Sync.Wait(); }

    // Runs whose last seq is kept, per machine: a logger's run lives until it starts again, and a
    // queue it left may still be sent a while after its next start.
    static constexpr size_t RunsKept = 64;
    // A .collected file grows by a line per save and is written anew, a line per run, past this.
    static constexpr qint64 SeenFileLimit = 1 << 20;

private:
    struct Machine
    {
        bool Loaded = false;
        std::map<QString, uint64_t> LastSeq;
        std::deque<QString> RunOrder; // oldest first, for RunsKept
        std::vector<LogRow::Row> Rows; // taken, not yet written
        std::set<QString> Unsaved;     // runs whose last seq changed since it was saved
        qint64 SeenBytes = 0;          // the size of its .collected file
    };

    Machine& Load(const QString& machineId);
    std::optional<QString> WriteRows(const QString& machineId, Machine& machine);
    std::optional<QString> SaveSeen(const QString& machineId, Machine& machine);
    QString MachineDirectory(const QString& machineId) const;

    const QString Output;
    std::map<QString, Machine> Machines;
    size_t PendingRows = 0;
    DiskSync Sync;
};
