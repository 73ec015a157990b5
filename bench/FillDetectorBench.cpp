#include <cstdint>
#include <vector>

#include <QtGlobal>

#include <benchmark/benchmark.h>

#include "model/FillDetector.h"
#include "model/MachineProtocol.h"
#include "model/StatusRecord.h"

namespace {

using namespace MachineProtocol;

// One automatic fill as the machine streams it at 10 records a second: 10 s of filling up to the
// limit, then 5 s stopped, the reading wobbling by a unit; the scale counts as settled 1 s after
// the stop and the rest of the records wait for the next fill.
std::vector<StatusRecord> FillCycle()
{
    std::vector<StatusRecord> records;
    StatusRecord r;
    r.ContainerNumber = 1;
    r.Tare = 120;
    r.WeightLimit = 1000;
    r.AutoFill = true;
    r.RunState = 1;
    r.FillStatus = Code(FillStatus::Started);
    for (int i = 0; i < 100; ++i) {
        r.Weight = r.Tare + i * 10;
        r.Duration = i / 10;
        records.push_back(r);
        r.FillStatus = Code(FillStatus::Filling);
    }
    r.AutoFill = false;
    r.RunState = 0;
    r.FillStatus = Code(FillStatus::StoppedAuto);
    for (int i = 0; i < 50; ++i) {
        r.Weight = r.Tare + r.WeightLimit + (i % 3) - 1;
        records.push_back(r);
    }
    return records;
}

// The cost of one record through the detector, averaged over whole fill cycles (each gives one
// settled fill out); the container number moves on with each cycle.
void BM_FillDetectorPerRecord(benchmark::State& state)
{
    std::vector<StatusRecord> cycle = FillCycle();
    FillDetector detector;
    qint64 now = 0;
    int64_t container = 1;
    int64_t fills = 0;
    for (auto _ : state) {
        for (StatusRecord& r : cycle) {
            r.ContainerNumber = container;
            auto fill = detector.Add(r, now, false);
            fills += fill ? 1 : 0;
            benchmark::DoNotOptimize(fill);
            now += 100;
        }
        ++container;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(cycle.size()));
    state.counters["fills"] = static_cast<double>(fills);
}
BENCHMARK(BM_FillDetectorPerRecord);

} // namespace
