#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include <QString>

#include "collect/CollectedFile.h"
#include "collect/SeqRanges.h"
#include "model/LogRow.h"
#include "persistence/DiskSync.h"
#include "publish/RecordMessage.h"

// The records and fills of many machines as the loggers' own files: each machine's rows go to
// <output>/<machine id>/<yyyy-mm-dd>.csv by the local date of the logger's row, in exactly the
// format of the logger's log (header, rows, LF), and its fills to
// <output>/<machine id>/<yyyy-mm-dd>-fills.csv by the local date of the fill's end, in the fills
// file's format, with the same durable, group-committed saves.
//
// Each record and each fill is written once, judged by what was written: per run, the seqs whose
// rows are in the files, kept with them in <output>/<machine id>/.collected, so a message that
// comes again (in any order, also after a restart of the collector) is passed over, and no message
// can make another valid one of its run look written. A run's fills are a series of their own
// ("fill:<run>" in .collected), so a fill's seq never stands for a record's.
//
// A block of rows and its seqs are one save though they go to two files: before the block is
// appended to its file, .collected gets its intent (the file, its size, the block's length and
// seqs), and after it the block's seqs. A collector killed between the two, or whose .collected
// could not take the seqs, settles the intent when the machine is next taken on, by the size of
// the block's file: grown by the block, its seqs are written; as it was, they are not; grown by
// part of the block, the file is cut back to its size before and they are not. The intent's sync
// is handed to the same DiskSync before the block's, so it starts and ends first: syncing it in
// line would cost every save a disk flush on the collector's only thread.
//
// A machine whose rows cannot be written keeps them and is tried again RetryDelay later, while
// the other machines are written meanwhile without waiting for it.
//
// A series' rows are written in the order of their seqs, as the logger logged them: rows that come
// after a gap (what the collector took and lost when it was killed, or a broker dropped, which the
// logger sends again) of fewer than SeqJumpTold seqs wait up to GapWait for it to be filled, the rows of one series in order, the
// series in the order they came; then they are written all the same, since a logger that drops
// its newest records when its queue is full, or that does not wait for the collector, never fills
// the gap.
class CollectorStore
{
public:
    using Clock = std::chrono::steady_clock;

    // syncFailed: a sync to the disk failed (called on the sync thread).
    CollectorStore(QString outputDirectory, std::function<void(const QString&)> syncFailed);

    enum class Outcome
    {
        Taken,         // its row waits for Flush
        TakenFarAhead, // the same, though its seq is far beyond its run's highest (SeqJumpTold)
        Duplicate,     // written already, or waiting
        Rejected,      // the machine id cannot name a directory, or its directory cannot be made
        Overflow       // its machine's rows cannot be written and HeldRowsLimit rows wait already
    };
    // why: set for Rejected.
    Outcome Take(const QString& machineId, const RecordMessage::ParsedRecord& record, QString* why = nullptr);
    Outcome TakeFill(const QString& machineId, const RecordMessage::ParsedFill& fill, QString* why = nullptr);

    struct WrittenSeries
    {
        QString Machine;
        QString Run;
        bool Fills = false;
        bool operator<(const WrittenSeries& other) const
        {
            return std::tie(Machine, Run, Fills) < std::tie(other.Machine, other.Run, other.Fills);
        }
    };
    struct FlushReport
    {
        size_t Written = 0;                              // records' rows
        size_t Fills = 0;                                // fills' lines
        std::vector<std::pair<QString, QString>> Failed; // machine id, the error: its rows wait
        std::vector<QString> Recovered;                  // machines written again after a failure
        // The series that got rows, records' or fills' of a run of a machine, and the lowest seq of
        // those rows.
        std::map<WrittenSeries, uint64_t> WrittenRuns;
        // The series whose rows wait for a gap to be filled, and the seq of the first row after it.
        std::map<WrittenSeries, uint64_t> HeldBack;
    };
    // Writes, in order, the rows taken of every machine but those whose write failed less than
    // RetryDelay before now; with everyMachine, those too.
    FlushReport Flush(Clock::time_point now, bool everyMachine = false);
    // When Flush has rows to write again without new ones coming, or none: the first machine whose
    // write failed is due again, or rows held behind a gap may go.
    std::optional<Clock::time_point> NextRetry() const;
    // Rows (records' and fills') taken and not yet written.
    size_t Pending() const { return PendingRows; }
    // What is written of a run of a machine, its records' and its fills' seqs: of each series the
    // ranges from the one that holds its from, or the first above it, at most
    // RecordMessage::ConfirmedRangesKept; without a from, the newest.
    RecordMessage::Confirmed Confirmation(const QString& machineId, const QString& runId,
                                          std::optional<uint64_t> recordsFrom, std::optional<uint64_t> fillsFrom);
    // Waits until every file written is on the disk.
    void WaitForDisk() { Sync.Wait(); }

    // Called with a machine's file once a block of rows is appended to it, before its seqs go to
    // .collected (tests see there the files a collector killed between the two writes leaves).
    std::function<void(const QString& fileName)> BlockAppended;

    static constexpr std::chrono::milliseconds RetryDelay{250};
    // Rows after a gap in their series wait this long for it, well beyond the time a logger that
    // waits for the confirmation takes to send the missing rows again.
    static constexpr std::chrono::milliseconds GapWait{30000};
    // Rows that wait while their machine's writes fail, all machines together (about 1.2 KiB each
    // in memory), records' and fills' alike; past it, such a machine's new messages are passed over.
    static constexpr size_t HeldRowsLimit = 50000;
    // Runs in memory per machine, and machines in memory (besides those with rows waiting);
    // a run or machine let go of is read back from its .collected file when a record comes.
    static constexpr size_t RunsKept = 64;
    static constexpr size_t MachinesKept = 256;
    // A .collected file grows by a line per save and is written anew, a line per range of each
    // run, past this (or past twice its size when it was last written anew).
    static constexpr qint64 SeenFileLimit = 1 << 20;
    // Runs a .collected file keeps when it is written anew: the newest.
    static constexpr size_t RunsOnDisk = 4096;
    // A seq this far beyond its run's highest is written, and told.
    static constexpr uint64_t SeqJumpTold = 1000000;

private:
    // What is known of one run of a logger.
    struct Run
    {
        SeqRanges Written;          // seqs whose rows are in the files (and in .collected)
        std::set<uint64_t> Waiting; // seqs taken, their rows not yet written
        uint64_t LastUse = 0;
    };
    struct HeldRow
    {
        QString Run; // the series: the run id for its records, FillSeries for its fills
        uint64_t Seq = 0;
        QString File;    // in the machine's directory: <date>.csv or <date>-fills.csv
        LogRow::Row Row; // a record's row
        QByteArray Line; // a fill's line, LF included; empty for a record
        Clock::time_point Taken;
    };
    struct Machine
    {
        std::map<QString, Run> Runs; // RunsKept, and any with rows waiting
        std::vector<HeldRow> Rows;   // taken, not yet written, in order
        // Ranges written since .collected was last saved: run, first, last.
        CollectedFile::Ranges Unsaved;
        std::optional<Clock::time_point> RetryAt; // its last write failed
        std::optional<Clock::time_point> GapDue;  // its first row behind a gap may go then
        qint64 SeenBytes = 0;                     // the size of its .collected file
        qint64 CompactAt = SeenFileLimit;
        uint64_t LastUse = 0;
    };

    Outcome TakeRow(const QString& machineId, HeldRow row, QString* why);
    std::optional<QString> AppendBlock(const QString& fileName, size_t first, size_t end, Machine& machine,
                                       const QString& machineId);
    Machine* Find(const QString& machineId, QString& why);
    Run& FindRun(const QString& machineId, Machine& machine, const QString& runId);
    SeqRanges ReadRun(const QString& machineId, const Machine& machine, const QString& runId) const;
    // Settles the last intent of the machine's .collected that lacks its seqs; false, with why
    // set, when its file cannot be cut back.
    bool Settle(const QString& machineId, Machine& machine, QString& why);
    void LetGoOfMachines(const QString& keep);
    // Puts the machine's rows in order; how many of them, from the first, may be written now.
    size_t InOrder(const QString& machineId, Machine& machine, Clock::time_point now, FlushReport& report);
    // Writes the first count rows; counts what it wrote into report.
    std::optional<QString> WriteRows(const QString& machineId, Machine& machine, size_t count, FlushReport& report);
    std::optional<QString> SaveSeen(const QString& machineId, Machine& machine);
    std::optional<QString> AppendSeen(const QString& machineId, Machine& machine, const QByteArray& text);
    std::optional<QString> CompactSeen(const QString& machineId, Machine& machine);
    QString MachineDirectory(const QString& machineId) const;
    QString SeenFileOf(const QString& machineId) const;

    const QString Output;
    std::map<QString, Machine> Machines;
    size_t PendingRows = 0;
    uint64_t Uses = 0; // counts up with each record, for letting go of the least recently used
    DiskSync Sync;
};
