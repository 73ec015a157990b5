/*
 * Times the framing check and the full decoding of one record line, the latter for a plain line
 * and for one with blanks and quotes.
 */
#include "link/RecordDecoder.h"

#include <benchmark/benchmark.h>

namespace {

const QByteArray ExampleLine = "#12,1520,120,1000,2,0,0,1,0,0,1,1,3,45,1000,1000,0,0,0,0,500$";
// Blanks around fields and quoted fields, as a sloppy firmware might send them.
const QByteArray BlanksAndQuotes =
    "# 12 , 1520,\"120\", 1000 ,2,\"0\",0,1,0,0, 1,1,3,\"45\",1000,1000 ,0,0,0,\"0\",500$";

void BM_IsFramedRecord(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(RecordDecoder::IsFramedRecord(ExampleLine));
}

void BM_DecodeRecord(benchmark::State& state, const QByteArray& line)
{
    RecordDecoder::State decoded;
    for (auto _ : state) {
        benchmark::DoNotOptimize(RecordDecoder::DecodeRecord(line, decoded));
        // DoNotOptimize covers only the returned value; this makes the compiler treat the fields
        // written to decoded as used too.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_IsFramedRecord);
// The first name becomes part of the benchmark's label, the second is the line passed in.
BENCHMARK_CAPTURE(BM_DecodeRecord, ExampleLine, ExampleLine);
BENCHMARK_CAPTURE(BM_DecodeRecord, BlanksAndQuotes, BlanksAndQuotes);
