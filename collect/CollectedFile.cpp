/*
 * Builds and reads the text lines that note which seqs of a series are in the files, and tells
 * whether the last announced block ever got its ranges. RangeLine and IntentLine only make text;
 * writing it is left to the caller. Reading goes through ReadLines, which hands the split fields
 * to ParseRange and ParseIntent, and a line that neither can read is skipped. Unfinished uses
 * both: it keeps the last intent and compares its seqs with the ranges that came after it.
 */
#include "collect/CollectedFile.h"

#include <map>

#include <QFile>

#include "collect/SeqRanges.h"

namespace CollectedFile {
namespace {

const QByteArray IntentMark = QByteArrayLiteral("+");

// Two fields mean a range from 1, so "a 9" reads as 1..9. Seqs begin at 1: a first of 0, a last
// below first or a number too large for 64 bits is refused. On false, first and last may already
// be changed, but series is not.
bool ParseRange(const QList<QByteArray>& parts, QByteArray& series, uint64_t& first, uint64_t& last)
{
    bool ok = parts.size() == 2 || parts.size() == 3;
    if (ok) {
        first = parts.size() == 3 ? parts[1].toULongLong(&ok) : 1;
        if (ok)
            last = parts.back().toULongLong(&ok);
    }
    if (!ok || first == 0 || first > last || parts[0].isEmpty() || parts[0] == IntentMark)
        return false;
    series = parts[0];
    return true;
}

std::optional<Intent> ParseIntent(const QList<QByteArray>& parts)
{
    // Four leading fields and at least one range of three: 7 or 10 fields fit, 8 do not.
    if (parts.size() < 7 || (parts.size() - 4) % 3 != 0 || parts[0] != IntentMark)
        return std::nullopt;
    Intent intent;
    bool sizeOk = false;
    bool lengthOk = false;
    intent.File = QString::fromLatin1(parts[1]);
    intent.Size = parts[2].toLongLong(&sizeOk);
    intent.Length = parts[3].toLongLong(&lengthOk);
    if (!sizeOk || !lengthOk || intent.Size < 0 || intent.Length <= 0)
        return std::nullopt;
    for (qsizetype at = 4; at < parts.size(); at += 3) {
        QByteArray series;
        uint64_t first = 0;
        uint64_t last = 0;
        if (!ParseRange({parts[at], parts[at + 1], parts[at + 2]}, series, first, last))
            return std::nullopt;
        intent.Seqs.emplace_back(QString::fromLatin1(series), first, last);
    }
    return intent;
}

// Calls each(parts) for every line of the file, its fields split at the spaces.
template <typename Each> void ReadLines(const QString& fileName, Each each)
{
    QFile file(fileName);
    // A file that cannot be opened reads like an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray text = file.readAll();
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        each(QByteArrayView(text).sliced(start, end - start).trimmed().toByteArray().split(' '));
        start = end + 1;
    }
}

} // namespace

void Add(Ranges& ranges, const QString& series, uint64_t seq)
{
    // Seqs 5, 6, 8 give 5..6 and 8..8. Only the last range is looked at, so another series in
    // between also starts a new one.
    if (!ranges.empty() && std::get<0>(ranges.back()) == series && std::get<2>(ranges.back()) + 1 == seq)
        std::get<2>(ranges.back()) = seq;
    else
        ranges.emplace_back(series, seq, seq);
}

QByteArray RangeLine(const QString& series, uint64_t first, uint64_t last)
{
    return series.toLatin1() + ' ' + QByteArray::number(first) + ' ' + QByteArray::number(last) + '\n';
}

QByteArray RangeLines(const Ranges& ranges)
{
    QByteArray text;
    for (const auto& [series, first, last] : ranges)
        text += RangeLine(series, first, last);
    return text;
}

QByteArray IntentLine(const Intent& intent)
{
    QByteArray line = IntentMark + ' ' + intent.File.toLatin1() + ' ' + QByteArray::number(intent.Size) + ' ' +
                      QByteArray::number(intent.Length);
    for (const auto& [series, first, last] : intent.Seqs)
        line += ' ' + series.toLatin1() + ' ' + QByteArray::number(first) + ' ' + QByteArray::number(last);
    return line + '\n';
}

void ReadRanges(const QString& fileName, const std::function<void(const QByteArray&, uint64_t, uint64_t)>& each)
{
    QByteArray series;
    uint64_t first = 0;
    uint64_t last = 0;
    ReadLines(fileName, [&](const QList<QByteArray>& parts) {
        if (ParseRange(parts, series, first, last))
            each(series, first, last);
    });
}

std::optional<Intent> Unfinished(const QString& fileName)
{
    std::optional<Intent> intent;
    std::map<QByteArray, SeqRanges> after; // the ranges after the last intent
    QByteArray series;
    uint64_t first = 0;
    uint64_t last = 0;
    ReadLines(fileName, [&](const QList<QByteArray>& parts) {
        if (ParseRange(parts, series, first, last)) {
            after[series].Insert(first, last);
        } else if (std::optional<Intent> read = ParseIntent(parts)) {
            intent = std::move(read);
            after.clear();
        }
    });
    if (!intent)
        return std::nullopt;
    for (const auto& [name, from, to] : intent->Seqs) {
        const std::map<uint64_t, uint64_t>& held = after[name.toLatin1()].All();
        // upper_bound finds the first held range that starts beyond from, so the one before it is
        // the only one that can contain from. With 1..4 and 8..9 held, seqs 3..5 meet 1..4, which
        // ends before 5: the intent is unfinished.
        const auto range = held.upper_bound(from);
        if (range == held.begin() || std::prev(range)->second < to)
            return intent;
    }
    return std::nullopt;
}

} // namespace CollectedFile
