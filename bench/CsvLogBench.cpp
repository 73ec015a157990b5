/*
 * Times CsvLog::Append saving a prepared block of rows to a file name not used before. The rows
 * are built before the timed loop, so the figure covers the save and the making of the file name,
 * but not the formatting of the numbers.
 */
#include "persistence/CsvLog.h"

#include <vector>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

const std::array<QString, LogRow::ColumnCount> Header = {
    QStringLiteral("TIME"),     QStringLiteral("CONTAINER NUMBER"),
    QStringLiteral("WEIGHT"),   QStringLiteral("WEIGHT TARED"),
    QStringLiteral("TARE"),     QStringLiteral("WEIGHT LIMIT"),
    QStringLiteral("ACTION"),   QStringLiteral("FILL STATUS"),
    QStringLiteral("DURATION"), QStringLiteral("HOLD"),
};

// One automatic save of the largest table the autosave count allows, into a fresh file each time.
void BM_CsvLogAppend(benchmark::State& state)
{
    std::vector<LogRow::Row> rows;
    for (int i = 0; i < state.range(0); ++i)
        rows.push_back({QStringLiteral("2026-12-14 13:57:31.045"), QString::number(i), QStringLiteral("750"),
                        QStringLiteral("700"), QStringLiteral("50"), QStringLiteral("1000"),
                        QStringLiteral("Auto fill"), QStringLiteral("Filling"), QStringLiteral("35"),
                        QStringLiteral("false")});
    // Each call gets its own directory, so the counter can start at 0 again without meeting an
    // older file.
    QTemporaryDir dir;
    int file = 0;
    for (auto _ : state) {
        const QString fileName = dir.filePath(QString::number(file++) + QStringLiteral(".csv"));
        // Append returns an error when it fails, so a true result is the failure; SkipWithError
        // does not leave the loop, hence the break.
        if (CsvLog::Append(fileName, Header, rows)) {
            state.SkipWithError("save failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_CsvLogAppend)->Arg(1)->Arg(100)->Arg(9999)->Unit(benchmark::kMillisecond);
