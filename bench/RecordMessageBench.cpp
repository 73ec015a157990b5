#include <cstdint>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <benchmark/benchmark.h>

#include "link/RecordDecoder.h"
#include "model/LocalTime.h"
#include "model/LogRow.h"
#include "model/StatusRecord.h"
#include "publish/RecordMessage.h"

namespace {

// A running automatic fill, as the publisher sends most records.
StatusRecord FillRecord()
{
    RecordDecoder::State decoded;
    RecordDecoder::DecodeRecord(QByteArrayLiteral("#12,1520,120,1000,2,0,0,1,0,0,1,1,3,45,1000,1000,0,0,0,0,500$"),
                                decoded);
    return decoded.Record;
}

// One record message, with the log row the session has already built for the record.
void BM_RecordMessage(benchmark::State& state)
{
    const StatusRecord record = FillRecord();
    const QDateTime time(QDate(2026, 12, 16), QTime(15, 4, 5, 123), Qt::OffsetFromUTC, 3600);
    const LogRow::Row row = LogRow::Build(record, false, LocalTime{time.date(), time.time()});
    const QString run = RecordMessage::NewRunId();
    uint64_t seq = 0;
    for (auto _ : state) {
        QByteArray json = RecordMessage::Record(run, ++seq, time, record, false, row);
        benchmark::DoNotOptimize(json);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordMessage);

} // namespace
