/*
 * Times CsvLogReader::Read on a million-row log that CsvLog itself writes beforehand. The log is
 * built on the first call of the benchmark and shared by later ones; a failed write is kept as
 * text and reported before the loop, and the row count of the last read is checked after it.
 */
#include "persistence/CsvLogReader.h"

#include <vector>

#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include "model/LogRow.h"
#include "persistence/CsvLog.h"

namespace {

// A million rows as the logger writes them, four a second over about three days, written once
// with CsvLog and kept for every run.
class MillionRowLog
{
public:
    static constexpr int Rows = 1000000;

    MillionRowLog()
    {
        const QDateTime start(QDate(2026, 12, 16), QTime(8, 0, 0), QTimeZone::utc());
        std::vector<LogRow::Row> rows;
        rows.reserve(Rows);
        for (int i = 0; i < Rows; ++i) {
            StatusRecord record;
            // Integer division keeps one number for 40 rows while Duration counts 0 to 39: row 85
            // gets container 2 and duration 5.
            record.ContainerNumber = i / 40;
            // Stays within 300 to 2299, so below the limit of 2500 and above the largest tare,
            // 200.
            record.Weight = 300 + (i * 37) % 2000;
            record.Tare = 50 * (i % 5);
            record.WeightLimit = 2500;
            record.AutoFill = true;
            record.FillStatus = 2;
            record.Duration = i % 40;
            const QDateTime time = start.addMSecs(int64_t(i) * 250);
            rows.push_back(LogRow::Build(record, i % 7 == 0, LocalTime{time.date(), time.time()}));
        }
        FileName = Directory.filePath(QStringLiteral("2026-12-16-08-00-00-gr.csv"));
        if (const auto error = CsvLog::Append(FileName, LogRow::ColumnCaptions(), rows))
            Error = error->Message;
    }

    QTemporaryDir Directory;
    QString FileName;
    QString Error;
};

// Opening a long log for its chart: the file read and every row parsed.
void BM_CsvLogReaderMillionRows(benchmark::State& state)
{
    // The library may call this function several times while it settles the iteration count; the
    // static keeps the costly set-up to one.
    static const MillionRowLog log;
    if (!log.Error.isEmpty()) {
        state.SkipWithError(qPrintable(log.Error));
        return;
    }
    size_t rows = 0;
    for (auto _ : state) {
        const CsvLogReader::Log read = CsvLogReader::Read(log.FileName);
        rows = read.RowCount();
        benchmark::DoNotOptimize(read.NetWeights.data());
    }
    if (rows != MillionRowLog::Rows)
        state.SkipWithError("not every row was read");
    state.SetItemsProcessed(state.iterations() * MillionRowLog::Rows);
    state.SetBytesProcessed(state.iterations() * QFileInfo(log.FileName).size());
}

} // namespace

BENCHMARK(BM_CsvLogReaderMillionRows)->Unit(benchmark::kMillisecond);
