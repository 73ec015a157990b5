#include "session/FillRecorder.h"

#include <cstddef>
#include <exception>
#include <utility>

#include "model/LogRow.h"
#include "persistence/DailyLogFiles.h"
#include "persistence/FillsCsv.h"

FillRecorder::FillRecorder(QString unitText) : UnitText(std::move(unitText)) {}

void FillRecorder::Start(const LinkOptions& options, const QString& connectStamp)
{
    FillDetector::Options detectorOptions;
    detectorOptions.Tolerance = options.Tolerance;
    Detector = FillDetector(detectorOptions);
    Batch = options.Batch;
    Stamp = connectStamp;
    Logging = options.Logging;
    NewFileAtMidnight = options.NewFileAtMidnight;
}

std::optional<RegisteredFill> FillRecorder::Add(const StatusRecord& record, qint64 steadyMsecs,
                                                const LocalTime& time, bool held)
{
    return Register(Detector.Add(record, steadyMsecs, time, held));
}

std::optional<RegisteredFill> FillRecorder::Finish()
{
    return Register(Detector.FinishStamped());
}

std::optional<RegisteredFill> FillRecorder::Register(const std::optional<FillDetector::StampedFill>& fill)
{
    if (!fill)
        return std::nullopt;
    RegisteredFill registered{fill->Fill, fill->Start, fill->End, Batch};
    if (Logging) {
        // Beside the log file of the fill's end row: with the daily option, that of its day.
        Held.push_back({DailyLogFiles::StampFor(Stamp, LogRow::TimeText(registered.End), NewFileAtMidnight),
                        FillsCsv::Line(registered.Fill, registered.Start, registered.End, registered.Batch)});
    }
    return registered;
}

std::optional<CsvLog::Error> FillRecorder::Save(const QString& directory, DiskSync* sync)
{
    // Each run of fills of one file goes in one write, whole or not at all.
    while (!Held.empty()) {
        const QString stamp = Held.front().Stamp;
        QByteArray lines;
        size_t count = 0;
        for (; count < Held.size() && Held[count].Stamp == stamp; ++count)
            lines += Held[count].Line;
        const QString fileName = FillsCsv::FileName(directory, stamp, UnitText);
        std::optional<CsvLog::Error> error;
        try {
            error = AppendFills(fileName, FillsCsv::HeaderLine(), lines, sync);
        } catch (const std::exception& thrown) {
            // A write that throws has written nothing a retry could repeat: it failed as well.
            error = CsvLog::Error{0, QStringLiteral("Cannot save \"%1\": %2")
                                         .arg(fileName, QString::fromLocal8Bit(thrown.what()))};
        }
        if (error)
            return error;
        Held.erase(Held.begin(), Held.begin() + static_cast<std::ptrdiff_t>(count));
    }
    return std::nullopt;
}
