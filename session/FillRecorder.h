#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>

#include "model/FillDetector.h"
#include "model/LocalTime.h"
#include "model/StatusRecord.h"
#include "persistence/CsvLog.h"
#include "session/LinkOptions.h"
#include "session/RegisteredFill.h"

class DiskSync;

// The fills of one connection: finds them in the handled records, gives each one its batch, and,
// with logging on, keeps its line for the fills file beside the log file its end row went to until
// a save has written it. Each fill is written exactly once, in order: a save that fails writes
// nothing of the run of fills it was writing, and keeps them and all after them for the next save.
class FillRecorder
{
public:
    explicit FillRecorder(QString unitText);

    // A new connection: a fresh detector with the connection's tolerance and batch. Fills still held
    // from an earlier connection stay and go to their own files.
    void Start(const LinkOptions& options, const QString& connectStamp);
    void SetBatch(const QString& batch) { Batch = batch; }
    void SetTolerance(std::optional<FillTolerance> tolerance) { Detector.SetTolerance(tolerance); }

    // A handled record: its steady time in milliseconds (never going back), the local time of its
    // log row (or of the clock, without logging) and its hold mark. Gives out the fill it completes.
    std::optional<RegisteredFill> Add(const StatusRecord& record, qint64 steadyMsecs, const LocalTime& time,
                                      bool held);
    // The connection has ended or the device is lost: the fill under way, so none is dropped. The
    // next fill starts afresh.
    std::optional<RegisteredFill> Finish();

    // Writes the held fills into their files in directory, in order, handing each write to sync.
    // On failure the fills not written stay held.
    std::optional<CsvLog::Error> Save(const QString& directory, DiskSync* sync);
    // Fills registered with logging on and not written yet.
    size_t HeldCount() const { return Held.size(); }
    // The operator gave up the held fills.
    void DiscardHeld() { Held.clear(); }

    using AppendFunction = std::function<std::optional<CsvLog::Error>(
        const QString& fileName, const QByteArray& headerLine, const QByteArray& lines, DiskSync* sync)>;
    // Writes one save (CsvLog::AppendLines, replaceable so tests can make saves fail).
    AppendFunction AppendFills = [](const QString& fileName, const QByteArray& headerLine, const QByteArray& lines,
                                    DiskSync* sync) { return CsvLog::AppendLines(fileName, headerLine, lines, sync); };

private:
    struct HeldLine
    {
        QString Stamp; // of the log file the fill's end row went to
        QByteArray Line;
    };

    std::optional<RegisteredFill> Register(const std::optional<FillDetector::StampedFill>& fill);

    const QString UnitText;
    FillDetector Detector;
    QString Batch;
    QString Stamp;              // the connection's
    bool Logging = false;
    bool NewFileAtMidnight = false;
    std::deque<HeldLine> Held;
};
