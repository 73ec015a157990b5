#include <cstdint>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include "persistence/CsvLogReader.h"
#include "persistence/FillsCsv.h"
#include "report/FillsReport.h"

namespace {

// A year of one machine's fills, 5 million (about one every 6.3 s, day and night), as the logger
// writes them: one batch a day, a few aborted and unfinished fills. Written once and kept for
// every run.
class YearOfFills
{
public:
    static constexpr int64_t Fills = 5'000'000;

    YearOfFills()
    {
        FileName = Directory.filePath(QStringLiteral("2026-01-01-00-00-00-gr-fills.csv"));
        QFile file(FileName);
        if (!file.open(QIODevice::WriteOnly)) {
            Error = file.errorString();
            return;
        }
        const int64_t startMs =
            QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
        QByteArray block = FillsCsv::HeaderLine() + '\n';
        for (int64_t i = 0; i < Fills; ++i) {
            Fill fill;
            fill.ContainerNumber = i + 1;
            fill.StartMsecs = startMs + i * 6307;
            fill.EndMsecs = fill.StartMsecs + 5000;
            fill.Kind = i % 97 == 0 ? FillKind::AutoAborted : FillKind::Auto;
            fill.Unfinished = i % 1009 == 0;
            fill.Target = 500;
            fill.NetWeight = 495 + (i * 7919) % 13;
            fill.Duration = 5000;
            fill.Settled = !fill.Unfinished;
            fill.Result = fill.Unfinished ? FillResult::None : FillResult::In;
            const QString batch = QStringLiteral("B-%1").arg(i / 13'700);
            block += FillsCsv::Line(fill, CsvLogReader::WallClock(fill.StartMsecs),
                                    CsvLogReader::WallClock(fill.EndMsecs), batch);
            if (block.size() > (1 << 20)) {
                file.write(block);
                block.clear();
            }
        }
        file.write(block);
    }

    QTemporaryDir Directory;
    QString FileName;
    QString Error;
};

const YearOfFills& TheYear()
{
    static const YearOfFills year;
    return year;
}

// What pourvex-report does with a year's file: read every line, select, gather the statistics and
// check the rules.
void BM_ReportYearOfFills(benchmark::State& state)
{
    const YearOfFills& year = TheYear();
    if (!year.Error.isEmpty()) {
        state.SkipWithError(year.Error.toStdString().c_str());
        return;
    }
    ReportCommandLine options;
    options.Files = {year.FileName};
    for (auto _ : state) {
        const ReportLoad load = LoadFillsReport(options);
        if (!load.Report) {
            state.SkipWithError(load.Error.toStdString().c_str());
            return;
        }
        benchmark::DoNotOptimize(load.Report->Verdict.Outcome);
    }
    state.counters["rows"] = double(YearOfFills::Fills);
    state.counters["MB"] = double(QFileInfo(year.FileName).size()) / 1e6;
}
BENCHMARK(BM_ReportYearOfFills)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
