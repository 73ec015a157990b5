#include "session/SessionLog.h"

#include <algorithm>
#include <exception>
#include <span>
#include <utility>

#include <QCoreApplication>

#include "model/LogRow.h"
#include "persistence/DailyLogFiles.h"
#include "persistence/DiskSpaceEstimate.h"

SessionLog::SessionLog(QString unitText, const LinkSeams& seams, std::function<bool()> mayRetry, QObject* parent)
    : QObject(parent), UnitText(std::move(unitText)), MaxHeldRows(seams.MaxHeldRows),
      SaveRetryInterval(seams.SaveRetryInterval), SaveChunkRows(seams.SaveChunkRows),
      DisconnectSyncWait(seams.DisconnectSyncWait), SpaceCheckInterval(seams.SpaceCheckInterval),
      AppendLog(seams.AppendLog), FreeSpace(seams.FreeSpace), MayRetry(std::move(mayRetry))
{
    FillLog.AppendFills = seams.AppendFills;
    LogSync.SetSyncFunction(seams.LogSync);
    connect(&SaveRetryTimer, &QTimer::timeout, this, &SessionLog::RetryDue);
    LogWriteWatch.setInterval(100);
    connect(&LogWriteWatch, &QTimer::timeout, this, [this] {
        if (LogSync.Busy())
            return;
        LogWriteWatch.stop();
        LogStillWriting = false;
        Q_EMIT StatusChanged();
    });
}

QString SessionLog::TimeLeftText(int64_t minutes)
{
    return minutes < 1 ? QStringLiteral("less than a minute") : QStringLiteral("about %1 min").arg(minutes);
}

void SessionLog::ConnectionStarted(bool newFileAtMidnight)
{
    Failing = false;
    Error.clear();
    SaveRetryTimer.stop();
    ResetRowsLost();
    NewFileAtMidnight = newFileAtMidnight;
    BytesSaved = 0;
    LastSpaceCheck = std::chrono::steady_clock::now();
    MinutesLeft.reset();
    SpaceWarned = false;
}

void SessionLog::FileOpened(const LinkOptions& options, const QString& stamp)
{
    Stamp = stamp;
    FillLog.Start(options, Stamp);
}

bool SessionLog::TakesAnotherRow()
{
    if (Table.Rows().size() < MaxHeldRows)
        return true;
    // Memory is bounded too: past the cap the row is lost, and the operator knows at once.
    if (Lost++ == 0)
        Q_EMIT Message(QStringLiteral("The log table holds %1 rows that could not be saved, as many as "
                                      "it keeps. The rows of further records are lost, and counted, "
                                      "until a save succeeds: make room in the output directory.")
                           .arg(Table.Rows().size()));
    Q_EMIT RowsLostChanged(Lost);
    Q_EMIT StatusChanged();
    return false;
}

bool SessionLog::SaveTo(const QString& directory, std::optional<size_t> upTo)
{
    std::span<const LogRow::Row> rows = Table.Rows();
    if (upTo && *upTo < rows.size())
        rows = rows.first(*upTo);
    // Each run of rows goes to the file of its day (with the daily option), in order. A failed piece
    // leaves the file as it was and keeps its rows and all after them, so each row lands exactly
    // once, in order. A piece that throws has written nothing a retry could repeat: it failed as
    // well. An empty table still makes the connection's file, with its header.
    std::optional<CsvLog::Error> error;
    size_t saved = 0;
    for (const DailyLogFiles::Piece& piece : DailyLogFiles::Split(Stamp, rows, NewFileAtMidnight)) {
        const QString fileName = CsvLog::LogFileName(directory, piece.Stamp, UnitText);
        const size_t end = piece.First + piece.Count;
        do {
            const size_t count = std::min(SaveChunkRows, end - saved);
            try {
                error = AppendLog(fileName, LogTableModel::ColumnCaptions(), rows.subspan(saved, count), &LogSync);
            } catch (const std::exception& thrown) {
                error = CsvLog::Error{0, QStringLiteral("Cannot save \"%1\": %2")
                                             .arg(fileName, QString::fromLocal8Bit(thrown.what()))};
            }
            if (!error)
                saved += count;
        } while (!error && saved < end);
        if (error)
            break;
    }
    for (const LogRow::Row& row : rows.first(saved))
        BytesSaved += uint64_t(CsvLog::LineLength(row));
    Table.DropFirst(saved);
    // The fills go to their own files, whatever became of the rows.
    if (std::optional<CsvLog::Error> fillsError = FillLog.Save(directory, &LogSync); !error)
        error = std::move(fillsError);
    if (error) {
        ReportSaveResult(error->Message);
        return false;
    }
    ReportSaveResult({});
    return true;
}

void SessionLog::SaveFills(const QString& directory)
{
    // Each fill is written when it comes, not at the autosave count: a fill is rare and is what the
    // operator looks for. A failed write keeps it (and those after it) for the log's retry. A write
    // that succeeds ends a run of failures only when no row waits either: held rows are the next
    // whole save's to tell.
    if (const std::optional<CsvLog::Error> error = FillLog.Save(directory, &LogSync))
        ReportSaveResult(error->Message);
    else if (Failing && Table.Rows().empty())
        ReportSaveResult({});
}

void SessionLog::DiscardHeld()
{
    Table.Clear();
    FillLog.DiscardHeld();
    ReportSaveResult({});
}

bool SessionLog::SaveDueAt(std::chrono::steady_clock::time_point now) const
{
    return !Failing || now >= LastFailedSave + SaveRetryInterval;
}

void SessionLog::ReportSaveResult(const QString& error)
{
    if (error.isEmpty()) {
        if (std::exchange(Failing, false) || Lost > 0) {
            SaveRetryTimer.stop();
            Error.clear();
            ResetRowsLost();
            Q_EMIT StatusChanged();
        }
        return;
    }
    LastFailedSave = std::chrono::steady_clock::now();
    // Told once per run of failures; the save is tried again on a timer until it succeeds, so held
    // rows reach the file once there is room even if no record comes any more.
    if (!Failing)
        Q_EMIT Message(QStringLiteral("The log could not be saved:\n") + error +
                       QStringLiteral("\n\nNo row is lost: the rows stay in the log table and are "
                                      "saved once the save succeeds (it is tried again a few times a "
                                      "second), at Disconnect, or before the logger closes or "
                                      "connects again."));
    if (MayRetry() && !SaveRetryTimer.isActive())
        SaveRetryTimer.start(SaveRetryInterval);
    Failing = true;
    Error = error;
    Q_EMIT StatusChanged();
}

void SessionLog::ReportSyncFailure(const QString& error)
{
    // The rows have left the table already: the operator must know the file may lack them.
    if (!Failing)
        Q_EMIT Message(QStringLiteral("The log could not be written to the disk:\n") + error +
                       QStringLiteral("\n\nThe rows of the last saves may be missing from the file."));
    Failing = true;
    Error = error;
    Q_EMIT StatusChanged();
}

void SessionLog::ResetRowsLost()
{
    if (std::exchange(Lost, 0) > 0)
        Q_EMIT RowsLostChanged(0);
}

void SessionLog::CheckFreeSpace(const QString& directory)
{
    // The rate is that of the saves since the last look; the file system is asked now and then,
    // never with every record.
    const auto now = std::chrono::steady_clock::now();
    if (now < LastSpaceCheck + SpaceCheckInterval)
        return;
    const double seconds = std::chrono::duration<double>(now - LastSpaceCheck).count();
    const uint64_t written = std::exchange(BytesSaved, 0);
    LastSpaceCheck = now;
    const std::optional<uint64_t> free = FreeSpace(directory);
    if (!free)
        return;
    const std::optional<int64_t> minutes = DiskSpaceEstimate::MinutesLeft(*free, written, seconds);
    if (minutes == MinutesLeft)
        return;
    MinutesLeft = minutes;
    // Told once per connection; the status follows every estimate.
    if (MinutesLeft && !SpaceWarned) {
        SpaceWarned = true;
        Q_EMIT Message(QStringLiteral("The output directory \"%1\" is nearly full: at the present rate "
                                      "of logging, its disk has %2 of logging left.\n\nFree space on "
                                      "that disk, or choose another output directory at the next "
                                      "connection.")
                           .arg(directory, TimeLeftText(*MinutesLeft)));
    }
    Q_EMIT StatusChanged();
}

void SessionLog::LetWritesEndInTheBackground()
{
    // A disk that stalls (a network share, a dying stick) must not freeze the window: it gets a
    // moment, then the sync goes on in the background and the operator knows.
    if (!LogSync.WaitFor(DisconnectSyncWait) && !std::exchange(LogStillWriting, true)) {
        LogWriteWatch.start();
        Q_EMIT Message(QStringLiteral("The log file is still being written to the disk: the disk does "
                                      "not answer. The logger goes on writing it in the background, "
                                      "and closing the logger waits until it is written."));
    }
}

void SessionLog::AwaitWrites()
{
    while (!LogSync.WaitFor(std::chrono::milliseconds(50)))
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    LogStillWriting = false;
    LogWriteWatch.stop();
}
