#include "persistence/DailyLogFiles.h"

namespace DailyLogFiles {

namespace {

constexpr qsizetype DateLength = 10; // "yyyy-MM-dd", the start of both the stamp and the time text

bool HasDate(const QString& text)
{
    if (text.size() < DateLength)
        return false;
    for (qsizetype i = 0; i < DateLength; ++i) {
        const QChar c = text[i];
        const bool separator = i == 4 || i == 7;
        if (separator ? c != u'-' : (c < u'0' || c > u'9'))
            return false;
    }
    return true;
}

} // namespace

QString StampFor(const QString& connectStamp, const QString& rowTime, bool newFileAtMidnight)
{
    if (!newFileAtMidnight || !HasDate(rowTime) || !HasDate(connectStamp))
        return connectStamp;
    const QStringView date = QStringView(rowTime).first(DateLength);
    if (date == QStringView(connectStamp).first(DateLength))
        return connectStamp;
    return date.toString() + QStringLiteral("-00-00-00");
}

std::vector<Piece> Split(const QString& connectStamp, std::span<const LogRow::Row> rows,
                         bool newFileAtMidnight)
{
    std::vector<Piece> pieces;
    if (rows.empty()) {
        pieces.push_back(Piece{connectStamp, 0, 0});
        return pieces;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        QString stamp = StampFor(connectStamp, rows[i][0], newFileAtMidnight);
        if (pieces.empty() || pieces.back().Stamp != stamp)
            pieces.push_back(Piece{std::move(stamp), i, 0});
        ++pieces.back().Count;
    }
    return pieces;
}

} // namespace DailyLogFiles
