// Arbitrary bytes as what the machine sends, through the refresh cycle's pure steps: framing test,
// decoding, the display in both details settings, and the log row. First, the same bytes as the
// stream the port receives: however the reads cut it, the same lines come out of it.
//
// Every LF ends one received line; a CR right before it goes with it, as the port hands over lines
// without their CR LF. Each input starts from a fresh record, LastKey and self-check memory, so a
// failure depends on its input alone; within one input they carry from line to line exactly as they
// do from record to record in the running program, so sequences of records are fuzzed too.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArrayView>
#include <QDateTime>
#include <QTimeZone>

#include "FuzzCheck.h"
#include "link/LineFramer.h"
#include "link/RecordDecoder.h"
#include "model/DisplayRenderer.h"
#include "model/LocalTime.h"
#include "model/LogRow.h"
#include "model/MachineProtocol.h"
#include "model/StatusRecord.h"

namespace {

bool FitsIn32Bits(int64_t value)
{
    return value >= INT32_MIN && value <= INT32_MAX;
}

void CheckDecoding(QByteArrayView line, const RecordDecoder::State& before, bool decoded,
                   const RecordDecoder::State& after)
{
    if (!decoded) {
        // Too few fields: only the previous copies moved, to values that did not change.
        RecordDecoder::State expected = before;
        expected.PrevRunState = before.Record.RunState;
        expected.PrevMenuItem = before.Record.MenuItem;
        expected.PrevScreenId = before.Record.ScreenId;
        FUZZ_CHECK(after == expected);
        FUZZ_CHECK(RecordDecoder::SplitFields(line).size() < size_t(RecordDecoder::FieldCount));
        return;
    }
    FUZZ_CHECK(RecordDecoder::SplitFields(line).size() >= size_t(RecordDecoder::FieldCount));
    // The 64-bit fields receive 32-bit conversions only.
    FUZZ_CHECK(FitsIn32Bits(after.Record.ContainerNumber));
    FUZZ_CHECK(FitsIn32Bits(after.Record.Duration));
    // The previous copies hold the record before; a menu change takes the new screen as the previous.
    FUZZ_CHECK(after.PrevRunState == before.Record.RunState);
    FUZZ_CHECK(after.PrevMenuItem == before.Record.MenuItem);
    FUZZ_CHECK(after.PrevScreenId ==
               (after.Record.MenuItem != after.PrevMenuItem && after.Record.RunState == after.PrevRunState
                    ? after.Record.ScreenId
                    : before.Record.ScreenId));
    const auto& keys = MachineProtocol::LastKeys;
    FUZZ_CHECK(std::find(keys.begin(), keys.end(), after.LastKey) != keys.end());
}

DisplayDecision CheckRender(const StatusRecord& record, MachineProtocol::LastKey lastKey, const QString& unit,
                            int32_t memory)
{
    const DisplayDecision plain = DisplayRenderer::Render(record, lastKey, unit, memory, false);
    const DisplayDecision detailed = DisplayRenderer::Render(record, lastKey, unit, memory, true);
    // The details setting changes the caption only.
    FUZZ_CHECK(plain.Line1 == detailed.Line1 && plain.Line2 == detailed.Line2);
    FUZZ_CHECK(plain.Colour == detailed.Colour);
    FUZZ_CHECK(plain.SelfCheckMemory == detailed.SelfCheckMemory);
    FUZZ_CHECK(plain.QueueSetPress == detailed.QueueSetPress);
    FUZZ_CHECK(!plain.Line1.contains(u'\n') && !plain.Line2.contains(u'\n'));
    FUZZ_CHECK(plain.Caption == plain.Line1 + u'\n' + plain.Line2);
    FUZZ_CHECK(detailed.Caption == plain.Caption + QStringLiteral("\n#Container : ") +
                                       QString::number(record.ContainerNumber) +
                                       QStringLiteral("\nDuration : ") + QString::number(record.Duration));
    // A self-check stage on the record is always remembered.
    FUZZ_CHECK(record.SelfCheckStage == 0 || plain.SelfCheckMemory == record.SelfCheckStage);
    return detailed;
}

void CheckLogRow(const StatusRecord& record, bool hold)
{
    // A stamp the record chooses, so times far before year 0 and after 9999 are fuzzed as well.
    const int64_t msecs = int64_t(record.Weight) * 1000003 + record.Duration;
    const QDateTime stamp = QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc());
    const LogRow::Row row = LogRow::Build(record, hold, LocalTime{stamp.date(), stamp.time()});
    FUZZ_CHECK(row[1] == QString::number(record.ContainerNumber));
    FUZZ_CHECK(row[2] == QString::number(record.Weight));
    FUZZ_CHECK(row[3] == QString::number(int64_t(record.Weight) - int64_t(record.Tare)));
    FUZZ_CHECK(row[4] == QString::number(record.Tare));
    FUZZ_CHECK(row[5] == QString::number(record.WeightLimit));
    FUZZ_CHECK(row[8] == QString::number(record.Duration));
    FUZZ_CHECK(row[9] == (hold ? u"true" : u"false"));
    for (const QString& column : row)
        FUZZ_CHECK(!column.contains(u',') && !column.contains(u'\n'));
    const int year = stamp.date().year();
    if (year >= 1 && year <= 9999)
        FUZZ_CHECK(row[0] == stamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
}

std::vector<QByteArray> TakeLines(LineFramer& framer)
{
    std::vector<QByteArray> lines;
    while (std::optional<QByteArray> line = framer.TakeLine())
        lines.push_back(*std::move(line));
    return lines;
}

void CheckFraming(QByteArrayView input)
{
    // Inputs stay short, so a byte 0xFF stands for a run of bytes: overlong lines are reached too
    // (up to a few of them, so that every input stays quick).
    QByteArray stream;
    for (char c : input) {
        if (static_cast<uint8_t>(c) == 0xFF && stream.size() < 4 * LineFramer::MaxLineLength)
            stream += QByteArray(1000, 'x');
        else
            stream += c;
    }
    LineFramer whole;
    whole.Append(stream);
    const std::vector<QByteArray> expected = TakeLines(whole);

    // Reads of sizes the stream picks itself, the lines taken after each read.
    LineFramer cut;
    std::vector<QByteArray> lines;
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype piece = 1 + static_cast<uint8_t>(stream[at]) % 97;
        cut.Append(stream.mid(at, piece));
        at += piece;
        for (QByteArray& line : TakeLines(cut))
            lines.push_back(std::move(line));
    }
    FUZZ_CHECK(lines == expected);
    for (const QByteArray& line : lines)
        FUZZ_CHECK(line.size() <= LineFramer::MaxLineLength && !line.contains("\r\n"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArrayView input(data, qsizetype(size));
    CheckFraming(input);
    RecordDecoder::State state;
    int32_t selfCheckMemory = 0;
    bool hold = false; // every other row is held
    const QString unit = QStringLiteral("gr");
    while (!input.isEmpty()) {
        qsizetype end = input.indexOf('\n');
        const qsizetype next = end < 0 ? input.size() : end + 1;
        if (end < 0)
            end = input.size();
        if (end > 0 && input[end - 1] == '\r')
            --end;
        const QByteArrayView line = input.first(end);
        input = input.sliced(next);

        const bool framed = RecordDecoder::IsFramedRecord(line);
        FUZZ_CHECK(framed == (!line.isEmpty() && line.front() == '#' && line.back() == '$'));
        if (!framed)
            continue;

        const RecordDecoder::State before = state;
        const bool decoded = RecordDecoder::DecodeRecord(line, state);
        CheckDecoding(line, before, decoded, state);
        if (!decoded)
            continue;

        const DisplayDecision d = CheckRender(state.Record, state.LastKey, unit, selfCheckMemory);
        // What the refresh cycle keeps for the next record.
        selfCheckMemory = d.SelfCheckMemory;
        if (d.QueueSetPress)
            state.LastKey = MachineProtocol::LastKey::SetShort;

        CheckLogRow(state.Record, hold);
        hold = !hold;
    }
    return 0;
}
