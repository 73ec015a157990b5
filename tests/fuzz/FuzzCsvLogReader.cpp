// Arbitrary bytes as a log file read back for its chart. Then:
// - however the bytes are cut on their way in, the same rows, counts and error come out;
// - a file that is not a log gives its error and nothing else; a log gives each line after its
//   header either as a row or as a skipped line;
// - every row's time writes back as the TIME in its line, and its net weight is WEIGHT TARED there;
// - with a limit on the rows, the first rows come as without one, and the limit is reported exactly
//   when more rows follow.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include <QByteArrayView>

#include "FuzzCheck.h"
#include "persistence/CsvLogReader.h"

namespace {

constexpr int64_t SmallLimit = 3;

bool SameLog(const CsvLogReader::Log& a, const CsvLogReader::Log& b)
{
    return a.Error == b.Error && a.Lines == b.Lines && a.TimesMs == b.TimesMs &&
           a.NetWeights == b.NetWeights && a.SkippedLines == b.SkippedLines &&
           a.FirstSkippedLine == b.FirstSkippedLine && a.Truncated == b.Truncated;
}

CsvLogReader::Log ReadWhole(QByteArrayView input, int64_t maxRows)
{
    CsvLogReader reader(QStringLiteral("fuzz.csv"), maxRows);
    reader.Feed(input);
    return reader.Finish();
}

// Pieces of sizes the input picks itself, fed only while the reader wants more.
CsvLogReader::Log ReadInCuts(QByteArrayView input)
{
    CsvLogReader reader(QStringLiteral("fuzz.csv"));
    for (qsizetype at = 0; at < input.size() && reader.WantsMore();) {
        const qsizetype piece =
            std::min<qsizetype>(1 + static_cast<uint8_t>(input[at]) % 89, input.size() - at);
        reader.Feed(input.sliced(at, piece));
        at += piece;
    }
    return reader.Finish();
}

// The file's lines without their LF; the last one only when something follows the last LF.
std::vector<QByteArrayView> SplitLines(QByteArrayView input)
{
    std::vector<QByteArrayView> lines;
    while (!input.isEmpty()) {
        const qsizetype lf = input.indexOf('\n');
        lines.push_back(lf < 0 ? input : input.first(lf));
        input = lf < 0 ? QByteArrayView() : input.sliced(lf + 1);
    }
    return lines;
}

QByteArrayView Field(QByteArrayView line, int index)
{
    for (int i = 0; i < index; ++i)
        line = line.sliced(line.indexOf(',') + 1);
    const qsizetype comma = line.indexOf(',');
    return comma < 0 ? line : line.first(comma);
}

void CheckRows(QByteArrayView input, const CsvLogReader::Log& log)
{
    FUZZ_CHECK(log.Lines.size() == log.TimesMs.size() && log.Lines.size() == log.NetWeights.size());
    if (!log.Error.isEmpty()) {
        FUZZ_CHECK(log.RowCount() == 0 && log.SkippedLines == 0 && !log.Truncated);
        return;
    }
    const std::vector<QByteArrayView> lines = SplitLines(input);
    FUZZ_CHECK(!lines.empty());
    FUZZ_CHECK(int64_t(log.RowCount()) + log.SkippedLines == int64_t(lines.size()) - 1);
    FUZZ_CHECK((log.SkippedLines == 0) == (log.FirstSkippedLine == 0));
    FUZZ_CHECK(log.FirstSkippedLine == 0 ||
               (log.FirstSkippedLine >= 2 && log.FirstSkippedLine <= int64_t(lines.size())));
    int64_t previous = 1;
    for (size_t i = 0; i < log.RowCount(); ++i) {
        FUZZ_CHECK(log.Lines[i] > previous && log.Lines[i] <= int64_t(lines.size()));
        previous = log.Lines[i];
        const QByteArrayView line = lines[size_t(log.Lines[i] - 1)];
        const LocalTime time = CsvLogReader::WallClock(log.TimesMs[i]);
        FUZZ_CHECK(time.Date.isValid() && time.Time.isValid());
        const QString text = time.Date.toString(u"yyyy-MM-dd") + u' ' + time.Time.toString(u"HH:mm:ss.zzz");
        FUZZ_CHECK(Field(line, 0) == text.toLatin1());
        const QByteArrayView tared = Field(line, 3);
        int64_t netWeight = 0;
        const auto [end, error] = std::from_chars(tared.data(), tared.data() + tared.size(), netWeight);
        FUZZ_CHECK(error == std::errc() && end == tared.data() + tared.size());
        FUZZ_CHECK(log.NetWeights[i] == double(netWeight));
    }
}

void CheckLimit(QByteArrayView input, const CsvLogReader::Log& all)
{
    const CsvLogReader::Log limited = ReadWhole(input, SmallLimit);
    FUZZ_CHECK(limited.Error == all.Error);
    const size_t kept = std::min(all.RowCount(), size_t(SmallLimit));
    FUZZ_CHECK(limited.RowCount() == kept);
    FUZZ_CHECK(std::equal(limited.Lines.begin(), limited.Lines.end(), all.Lines.begin()));
    FUZZ_CHECK(std::equal(limited.NetWeights.begin(), limited.NetWeights.end(), all.NetWeights.begin()));
    FUZZ_CHECK(limited.Truncated == (all.RowCount() > size_t(SmallLimit)));
    FUZZ_CHECK(limited.SkippedLines <= all.SkippedLines);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView input(data, qsizetype(size));
    const CsvLogReader::Log whole = ReadWhole(input, CsvLogReader::MaxRows);
    FUZZ_CHECK(SameLog(ReadInCuts(input), whole));
    CheckRows(input, whole);
    CheckLimit(input, whole);
    return 0;
}
