#include "persistence/FillLineParser.h"

#include <array>
#include <limits>
#include <utility>

#include "persistence/CsvFields.h"

namespace {

struct KindEntry
{
    QByteArrayView Text;
    FillKind Kind;
    bool Unfinished;
};

constexpr KindEntry Kinds[] = {
    {"Auto fill", FillKind::Auto, false},
    {"Manual fill", FillKind::Manual, false},
    {"Auto fill aborted", FillKind::AutoAborted, false},
    {"Auto fill unfinished", FillKind::Auto, true},
    {"Manual fill unfinished", FillKind::Manual, true},
    {"Auto fill aborted unfinished", FillKind::AutoAborted, true},
};

bool ParseKind(QByteArrayView field, Fill& fill)
{
    for (const KindEntry& entry : Kinds) {
        if (field == entry.Text) {
            fill.Kind = entry.Kind;
            fill.Unfinished = entry.Unfinished;
            return true;
        }
    }
    return false;
}

bool ParseResult(QByteArrayView field, FillResult& result)
{
    // The texts of Name(FillResult), as bytes.
    constexpr std::pair<QByteArrayView, FillResult> Results[] = {
        {"", FillResult::None}, {"In", FillResult::In}, {"Under", FillResult::Under}, {"Over", FillResult::Over}};
    for (const auto& [text, candidate] : Results) {
        if (field == text) {
            result = candidate;
            return true;
        }
    }
    return false;
}

bool ParseBool(QByteArrayView field, bool& value)
{
    if (field == "true" || field == "false") {
        value = field.size() == 4;
        return true;
    }
    return false;
}

bool HasControlBytes(QByteArrayView text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

} // namespace

bool FillLineParser::Parse(QByteArrayView line, FillsCsv::Row& row)
{
    std::array<QByteArrayView, FillsCsv::ColumnCount> f;
    if (!CsvFields::Split(CsvFields::WithoutCr(line), f))
        return false;
    Fill& fill = row.Fill;
    int64_t start = 0;
    int64_t end = 0;
    int64_t target = 0;
    int64_t deviation = 0;
    int64_t expected = 0;
    const bool good = CsvFields::ParseInteger(f[0], fill.ContainerNumber) &&
                      Times.Parse(f[1], start) && Times.Parse(f[2], end) &&
                      ParseKind(f[3], fill) && CsvFields::ParseInteger(f[4], target) &&
                      target >= std::numeric_limits<int32_t>::min() &&
                      target <= std::numeric_limits<int32_t>::max() &&
                      CsvFields::ParseInteger(f[5], fill.NetWeight) &&
                      CsvFields::ParseInteger(f[6], deviation) &&
                      !__builtin_sub_overflow(fill.NetWeight, target, &expected) && deviation == expected &&
                      ParseResult(f[7], fill.Result) && CsvFields::ParseInteger(f[8], fill.Duration) &&
                      ParseBool(f[9], fill.Settled) && ParseBool(f[10], fill.Held);
    if (!good)
        return false;
    if (fill.Unfinished && (fill.Settled || fill.Result != FillResult::None))
        return false;
    fill.StartMsecs = start;
    fill.EndMsecs = end;
    fill.Target = int32_t(target);
    fill.Deviation = deviation;

    const QByteArrayView batch = f[11];
    if (batch != QByteArrayView(LastBatchBytes)) {
        if (HasControlBytes(batch) || !batch.isValidUtf8())
            return false;
        LastBatchBytes = batch.toByteArray();
        LastBatch = QString::fromUtf8(batch);
    }
    row.Batch = LastBatch;
    return true;
}
