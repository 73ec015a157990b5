#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QThread>
#include <QTimer>

#include "link/LinkState.h"
#include "link/RecordDecoder.h"
#include "model/LogRow.h"
#include "persistence/CsvLog.h"
#include "persistence/DiskSpaceEstimate.h"
#include "persistence/DiskSync.h"
#include "session/LocalClock.h"

class TFormMain;

// Program-wide: the last self-check stage until its closing message has been shown.
extern int32_t SelfCheckMemory;
// Program-wide: the Hold button marks the next log row.
extern bool HoldPending;

// The link thread. It only decides what comes next; every turn (reading a record, writing a key
// byte, disconnecting) is handed to the GUI thread, which runs it while this thread waits. It also
// holds the last received line and the decoded record, which live on across connections.
class TThreadSerial : public QThread
{
    Q_OBJECT

public:
    // Created suspended: the thread runs from the first successful connect on.
    TThreadSerial(TFormMain& form, LinkState& link, QString unitText);

    // Turns, run on the GUI thread.
    void RefreshCycle();
    // A run of refresh turns, handed over or lent: one turn, then, while more records wait and
    // nothing else is asked for, the turns that would follow it at once, for at most MaxRefreshRun.
    void RefreshRun();
    // A whole line waits in the port: while the link thread lends reading to the GUI thread, its
    // refresh turns run here and now; otherwise the link thread is asked for the turn.
    void LineWaiting();
    static constexpr std::chrono::microseconds MaxRefreshRun{2000};
    // Handles every whole line waiting in the port now, one turn each, in order (the device has
    // gone: nothing more will arrive, and what did must not be lost).
    void HandleWaitingLines();
    void SendCommand();
    void DisconnectStep();

    // Steps of the refresh turn.
    bool DecodeRecord();
    void RenderDisplay();
    void SetKeyButtons();
    void AddLogEntry();
    // Appends the log table to the connection's CSV file and empties it; false when that failed
    // (the rows then stay for the next save, and the operator is told).
    bool SaveLogToCsv();

    // A new connection starts a new run of saves: its first failure is told again, and so is a
    // nearly full disk. Its rows follow the daily file option as it is now, also those saved after
    // it ended (at closing or the next connect).
    void ConnectionStarted();
    // Rows that failed to save are never dropped silently: before the window closes or a new
    // connection starts a new file, they are saved into the last connection's file, and while that
    // fails the operator chooses to try again, save them elsewhere or discard them. False when the
    // operator cancelled: the rows stay and nothing else may happen.
    bool SaveHeldRows();
    // Status panel 0: the state of the link, while the output disk is nearly full how long it lasts,
    // and while saves fail, that the log is not saved.
    void ShowLinkStatus();
    // Before the window closes: waits until every save is on the disk, however long a stalled disk
    // takes, saying so in status panel 0 while it waits; the window keeps repainting.
    void FinishLogWrites();
    // How long Disconnect waits for the log to reach the disk before it goes on in the background.
    std::chrono::milliseconds DisconnectSyncWait{500};
    // The log's sync, for tests that stand in for a stalled disk.
    DiskSync& LogDiskSync() { return LogSync; }

    // Why the last save failed, while saves fail; empty otherwise.
    QString SaveProblem() const { return SaveFailing ? SaveError : QString(); }

    // While saves fail, the rows stay in the log table: at most this many (about 580 bytes each);
    // the rows of further records are lost and counted until a save succeeds.
    size_t MaxHeldRows = 250000;
    // While saves fail, the automatic save is tried again at most this often, not with every record.
    std::chrono::milliseconds SaveRetryInterval{250};
    // Rows go to the file in pieces of at most this many, each written whole or not at all, so a
    // save that fails part way keeps only the rows it could not write and a retry on a full disk
    // writes one piece, not the whole backlog.
    size_t SaveChunkRows = 4096;

    // Writes one save to the file (CsvLog::Append, replaceable so tests can make saves fail).
    std::function<std::optional<CsvLog::Error>(const QString& fileName,
                                               const std::array<QString, LogRow::ColumnCount>& header,
                                               std::span<const LogRow::Row> rows, DiskSync* sync)>
        AppendLog = [](const QString& fileName, const std::array<QString, LogRow::ColumnCount>& header,
                       std::span<const LogRow::Row> rows,
                       DiskSync* sync) { return CsvLog::Append(fileName, header, rows, sync); };

    // The local time a new log row is stamped with (replaceable so tests can set the clock).
    std::function<LocalTime()> RowTime = [this] { return Clock.Now(); };

    // After a save, at most this often, the output file system's free space is set against the rate
    // of the saves since the last look: less than an hour left is told once per connection and
    // shown in status panel 0 while it lasts.
    std::chrono::milliseconds SpaceCheckInterval{10000};
    // The free bytes of the output directory's file system (replaceable so tests can fill it).
    std::function<std::optional<uint64_t>(const QString& directory)> FreeSpace = DiskSpaceEstimate::FreeBytes;

    // Called at the end of each turn that handled a valid record (measurements hook in here).
    std::function<void()> RecordHandled;
    // Called for each received line once it is shown, with its mark (measurements hook in here).
    std::function<void(bool valid)> LineShown;

    QByteArray ReceivedLine;
    bool RecordValid = false;
    // The decoded record, the key inferred from it, and what the decoder keeps for the next line.
    RecordDecoder::State Decoded;
    const QString UnitText;

Q_SIGNALS:
    // The net weight of a valid record, for the chart, while the graph is enabled.
    void ChartPoint(double netWeight);

protected:
    // The loop of the link thread: wait for work, hand the turn over, wait for it to be done.
    void run() override;

private:
    // Runs the turn on the GUI thread and returns once it has run.
    void HandOver(void (TThreadSerial::*turn)(), bool backlog);
    // Runs a turn here; a failing turn is reported, never passed on.
    void RunTurn(void (TThreadSerial::*turn)());
    void ReportTurnError(const QString& what);
    void ReportKeyNotSent(const QString& reason);
    bool SaveLogTo(const QString& directory);
    void ReportSaveResult(const QString& error);
    void ReportSyncFailure(const QString& error);
    void CheckFreeSpace(const QString& directory);

    TFormMain& Form;
    LinkState& Link;
    std::atomic<bool> TurnDone = false;
    LocalClock Clock;
    // Saves reach the disk on a thread of their own; a failure there is told on the GUI thread.
    DiskSync LogSync{[this](const QString& error) {
        QMetaObject::invokeMethod(
            this, [this, error] { ReportSyncFailure(error); }, Qt::QueuedConnection);
    }};
    bool SaveFailing = false; // the last log save failed; the operator has been told
    QString SaveError;        // why, while SaveFailing
    std::chrono::steady_clock::time_point LastFailedSave; // while SaveFailing: when the last try failed
    size_t RowsLost = 0;            // rows not kept since the table was full of unsaved rows
    bool TurnErrorShown = false;    // status panel 0 shows a failed turn until the next good record
    bool RunningLent = false;       // lent refresh turns are running
    bool LogStillWriting = false;   // a disconnected log's sync goes on in the background
    QTimer LogWriteWatch;           // looks whether that sync has ended
    bool NewFileAtMidnight = false; // the daily file option of the current (or last) connection
    uint64_t BytesSaved = 0;        // bytes the saves wrote since the last free-space check
    std::chrono::steady_clock::time_point LastSpaceCheck; // or the connect
    std::optional<int64_t> MinutesLeft;                   // while the output disk lasts less than an hour
    bool SpaceWarned = false;                             // the operator has been told in this connection
};
