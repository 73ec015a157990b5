#include "model/ChartPoints.h"

#include <benchmark/benchmark.h>

namespace {

// A full chart: the given number of points kept, the ring wrapped as after a long run.
ChartPoints FullChart(int kept)
{
    ChartPoints points;
    for (int i = 0; i < kept + kept / 3; ++i) {
        points.Append(1000.0 + (i % 977));
        if (points.Count() > kept)
            points.RemoveFirst();
    }
    return points;
}

// One record's point into a full chart: append, drop the oldest.
void BM_ChartPointsAppend(benchmark::State& state)
{
    ChartPoints points = FullChart(int(state.range(0)));
    double y = 0;
    for (auto _ : state) {
        points.Append(y += 1);
        points.RemoveFirst();
    }
    benchmark::DoNotOptimize(points.Y(0));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChartPointsAppend)->Arg(100)->Arg(1000000);

// The copy a redraw hands to the chart: the kept points for an axis rect 760 pixels wide.
void BM_ChartPointsDecimated(benchmark::State& state)
{
    const ChartPoints points = FullChart(int(state.range(0)));
    for (auto _ : state) {
        std::vector<ChartPoint> drawn = points.Decimated(760);
        benchmark::DoNotOptimize(drawn.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChartPointsDecimated)->Arg(100)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

} // namespace
