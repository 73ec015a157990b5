#include <cstdint>

#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>

#include "link/RecordDecoder.h"
#include "model/DisplayRenderer.h"
#include "model/LocalTime.h"
#include "model/LogRow.h"
#include "model/MachineProtocol.h"
#include "model/StatusRecord.h"
#include "session/LocalClock.h"

namespace {

// A running automatic fill: the busiest line the display builds, with a percentage.
const QByteArray FillLine =
    QByteArrayLiteral("#12,1520,120,1000,2,0,0,1,0,0,1,1,3,45,1000,1000,0,0,0,0,500$");

StatusRecord FillRecord()
{
    RecordDecoder::State decoded;
    RecordDecoder::DecodeRecord(FillLine, decoded);
    return decoded.Record;
}

void BM_Render(benchmark::State& state)
{
    const StatusRecord r = FillRecord();
    const MachineProtocol::LastKey lastKey = MachineProtocol::LastKey::SetShort;
    const QString unit = QStringLiteral("gr");
    const bool details = state.range(0) != 0;
    for (auto _ : state) {
        DisplayDecision d = DisplayRenderer::Render(r, lastKey, unit, 0, details);
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Render)->Arg(0)->Arg(1);

void BM_LogRow(benchmark::State& state)
{
    const StatusRecord r = FillRecord();
    const LocalTime now = LocalClock().Now();
    for (auto _ : state) {
        LogRow::Row row = LogRow::Build(r, false, now);
        benchmark::DoNotOptimize(row);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogRow);

// One valid record through the model, as the refresh cycle handles it. With argument 1 the time stamp
// is taken per record from the program's local clock, as the program does; with 0 it is taken once,
// to show the model's own cost.
void BM_DecodeRenderLogRow(benchmark::State& state)
{
    RecordDecoder::State decoded;
    const QString unit = QStringLiteral("gr");
    const bool clockPerRecord = state.range(0) != 0;
    LocalClock clock;
    const LocalTime fixedTime = clock.Now();
    int32_t memory = 0;
    for (auto _ : state) {
        RecordDecoder::DecodeRecord(FillLine, decoded);
        DisplayDecision d = DisplayRenderer::Render(decoded.Record, decoded.LastKey, unit, memory, true);
        memory = d.SelfCheckMemory;
        LogRow::Row row = LogRow::Build(decoded.Record, false, clockPerRecord ? clock.Now() : fixedTime);
        benchmark::DoNotOptimize(d);
        benchmark::DoNotOptimize(row);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeRenderLogRow)->Arg(0)->Arg(1);

} // namespace
