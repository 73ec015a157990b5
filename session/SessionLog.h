#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include <QObject>
#include <QString>
#include <QTimer>

#include "persistence/CsvLog.h"
#include "persistence/DiskSync.h"
#include "session/FillRecorder.h"
#include "session/LinkOptions.h"
#include "session/LinkSeams.h"
#include "session/LogTableModel.h"

// The log rows of one machine's link and their saves: the rows held until saved, the connection's
// files (a piece per day with the daily option, written in chunks), the fills saved with them, the
// run of failing saves and its retry, the rows lost while the table is full of unsaved rows, the
// free space of the output disk, and the syncs that bring every save to the disk. When to save is
// its owner's to decide; this tells what came of it.
class SessionLog : public QObject
{
    Q_OBJECT

public:
    // Syncs of the log start at least this far apart: each wakes its thread a few times (the
    // system's own commit among them), two a second cost a fifth of ten, and a power cut may lose
    // the last half second of rows (the system by itself commits every five seconds).
    static constexpr std::chrono::milliseconds LogSyncInterval{500};

    // mayRetry: whether a failed save is to be tried again on the retry timer (while connected with
    // logging on).
    SessionLog(QString unitText, const LinkSeams& seams, std::function<bool()> mayRetry,
               QObject* parent = nullptr);

    // A new connection: a new run of saves, no rows lost, no warning given yet.
    void ConnectionStarted(bool newFileAtMidnight);
    // Its port is open: its files are named after stamp (see LinkSession::ConnectStamp).
    void FileOpened(const LinkOptions& options, const QString& stamp);
    // The connection ended: the estimate of its output disk is dropped with it (the next
    // connection may write elsewhere).
    void ConnectionEnded() { MinutesLeft.reset(); }
    const QString& FileStamp() const { return Stamp; }

    // Rows logged and not yet saved.
    LogTableModel& Rows() { return Table; }
    // The fills, their batch and their file.
    FillRecorder& Fills() { return FillLog; }
    // False when the table is full of unsaved rows: the row of this record is lost, counted and
    // told.
    bool TakesAnotherRow();

    // Saves the held rows (with upTo, only that many of the first) into the connection's file in
    // directory, and the held fills beside it; false when that failed.
    bool SaveTo(const QString& directory, std::optional<size_t> upTo = std::nullopt);
    // Writes the held fills into their files in directory.
    void SaveFills(const QString& directory);
    // The operator gave up the held rows and fills.
    void DiscardHeld();
    // Whether an automatic save may run at now: always, unless saves fail and the last try was less
    // than the retry interval before.
    bool SaveDueAt(std::chrono::steady_clock::time_point now) const;
    // Fills registered with logging on and not yet saved.
    size_t HeldFills() const { return FillLog.HeldCount(); }
    // Whether rows or fills wait for a save.
    bool HoldsAny() const { return !Table.Rows().empty() || FillLog.HeldCount() > 0; }
    void StopRetrying() { SaveRetryTimer.stop(); }
    // After a save: the output disk's free space against the rate of the saves, now and then.
    void CheckFreeSpace(const QString& directory);

    // At the end of a connection: the saves get DisconnectSyncWait to reach the disk, then their
    // syncs go on in the background and the operator is told.
    void LetWritesEndInTheBackground();
    // True while a save has not reached the disk yet.
    bool WritesBusy() { return LogSync.Busy(); }
    // Waits until every save is on the disk, handling events other than input meanwhile.
    void AwaitWrites();

    bool SaveFailing() const { return Failing; }
    // Why the last save failed, while saves fail (or the last sync failed).
    const QString& SaveError() const { return Error; }
    // Why the last save failed, while saves fail; empty otherwise.
    QString SaveProblem() const { return Failing ? Error : QString(); }
    size_t RowsLost() const { return Lost; }
    // While the output disk lasts less than an hour: about how many minutes it has left.
    std::optional<int64_t> DiskMinutesLeft() const { return MinutesLeft; }
    // A disconnected log's sync goes on in the background.
    bool StillWriting() const { return LogStillWriting; }
    // "less than a minute" or "about N min".
    static QString TimeLeftText(int64_t minutes);

    void SetSaveRetryInterval(std::chrono::milliseconds interval) { SaveRetryInterval = interval; }
    void SetSpaceCheckInterval(std::chrono::milliseconds interval) { SpaceCheckInterval = interval; }

Q_SIGNALS:
    // What the status line says of the log changed.
    void StatusChanged();
    // Something the operator must be told.
    void Message(const QString& text);
    // See LinkSession::RowsLostChanged.
    void RowsLostChanged(size_t lost);
    // While saves fail: time to try the automatic save again.
    void RetryDue();

private:
    void ReportSaveResult(const QString& error);
    void ReportSyncFailure(const QString& error);
    void ResetRowsLost();

    const QString UnitText;
    const size_t MaxHeldRows;
    std::chrono::milliseconds SaveRetryInterval;
    const size_t SaveChunkRows;
    const std::chrono::milliseconds DisconnectSyncWait;
    std::chrono::milliseconds SpaceCheckInterval;
    const LinkSeams::AppendLogFunction AppendLog;
    const std::function<std::optional<uint64_t>(const QString& directory)> FreeSpace;
    const std::function<bool()> MayRetry;

    LogTableModel Table{nullptr, LogTableModel::Batching::ByOwner};
    FillRecorder FillLog{UnitText};
    // Saves reach the disk on a thread of their own; a failure there is told on this thread.
    DiskSync LogSync{[this](const QString& error) {
                         QMetaObject::invokeMethod(
                             this, [this, error] { ReportSyncFailure(error); }, Qt::QueuedConnection);
                     },
                     LogSyncInterval};
    QString Stamp;                 // see FileStamp
    bool NewFileAtMidnight = false; // the daily file option of the current (or last) connection
    bool Failing = false;          // the last log save failed; the operator has been told
    QString Error;                 // why, while Failing
    std::chrono::steady_clock::time_point LastFailedSave; // while Failing: when the last try failed
    QTimer SaveRetryTimer;         // runs while the automatic save fails with rows held
    size_t Lost = 0;               // rows not kept since the table was full of unsaved rows
    bool LogStillWriting = false;  // a disconnected log's sync goes on in the background
    QTimer LogWriteWatch;          // looks whether that sync has ended
    uint64_t BytesSaved = 0;       // bytes the saves wrote since the last free-space check
    std::chrono::steady_clock::time_point LastSpaceCheck; // or the connect
    std::optional<int64_t> MinutesLeft;                   // while the output disk lasts less than an hour
    bool SpaceWarned = false;                             // the operator has been told in this connection
};
