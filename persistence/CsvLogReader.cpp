#include "persistence/CsvLogReader.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <utility>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include "model/LogRow.h"
#include "persistence/CsvFields.h"
#include "persistence/FileBlocks.h"

namespace {

constexpr int64_t MsPerDay = int64_t(24) * 60 * 60 * 1000;

// The header line CsvLog writes: the captions joined by commas, as Latin-1.
const QByteArray& HeaderLine()
{
    static const QByteArray header = [] {
        const auto& captions = LogRow::ColumnCaptions();
        return QStringList(captions.begin(), captions.end()).join(u',').toLatin1();
    }();
    return header;
}

} // namespace

LocalTime CsvLogReader::Log::FirstTime() const
{
    return TimesMs.empty() ? LocalTime{} : WallClock(TimesMs.front());
}

LocalTime CsvLogReader::Log::LastTime() const
{
    return TimesMs.empty() ? LocalTime{} : WallClock(TimesMs.back());
}

QString CsvLogReader::Log::TimeSpanText() const
{
    if (TimesMs.empty())
        return {};
    const LocalTime first = FirstTime();
    const LocalTime last = LastTime();
    const QString date = QStringLiteral("yyyy-MM-dd");
    const QString time = QStringLiteral("HH:mm:ss");
    const QString from = first.Date.toString(date) + u' ' + first.Time.toString(time);
    if (first.Date == last.Date && first.Time.toString(time) == last.Time.toString(time))
        return from;
    const QString to = last.Time.toString(time);
    if (first.Date == last.Date)
        return from + QStringLiteral(" to ") + to;
    return from + QStringLiteral(" to ") + last.Date.toString(date) + u' ' + to;
}

CsvLogReader::Log CsvLogReader::Read(const QString& fileName, int64_t maxRows)
{
    CsvLogReader reader(fileName, maxRows);
    if (std::optional<QString> error = FileBlocks::Feed(fileName, BlockSize, reader)) {
        Log log;
        log.Error = std::move(*error);
        return log;
    }
    return reader.Finish();
}

CsvLogReader::CsvLogReader(QString fileName, int64_t maxRows)
    : FileName(std::move(fileName)), RowLimit(maxRows)
{
}

bool CsvLogReader::WantsMore() const
{
    // A file that is not a log is still read up to its prefix, so that whether it counts as binary
    // does not depend on how its bytes were cut.
    return TakesLines() || (Reading == Phase::NotALog && Prefix.size() < PrefixLength);
}

void CsvLogReader::Feed(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    Empty = false;
    if (Prefix.size() < PrefixLength)
        Prefix.append(bytes.first(std::min(bytes.size(), PrefixLength - Prefix.size())));
    if (Reading == Phase::NotALog)
        return;
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    // Whole lines are read where they lie; only a line cut by the end of these bytes is copied, to
    // wait for the rest of it.
    while (at < end && TakesLines()) {
        const auto* lf = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
        if (!lf) {
            Hold(QByteArrayView(at, end));
            return;
        }
        if (Partial.isEmpty() && !Overlong) {
            TakeLine(QByteArrayView(at, lf), lf - at > MaxLineLength);
        } else {
            Hold(QByteArrayView(at, lf));
            if (TakesLines())
                TakeHeldLine();
        }
        at = lf + 1;
    }
}

CsvLogReader::Log CsvLogReader::Finish()
{
    if (TakesLines() && (!Partial.isEmpty() || Overlong))
        TakeHeldLine(); // the last line, without its LF
    Partial.clear();
    Overlong = false;

    const QString file = FileBlocks::Quoted(FileName);
    if (Empty) {
        Result = {};
        Result.Error =
            QStringLiteral("The file %1 is empty; a fill log holds at least its header line.").arg(file);
    } else if (Reading == Phase::NotALog) {
        Result = {};
        Result.Error = CsvFields::LooksBinary(Prefix)
                           ? QStringLiteral("The file %1 is not a fill log of this program: it is not a "
                                            "text file.")
                                 .arg(file)
                           : QStringLiteral("The file %1 is not a fill log of this program: its first "
                                            "line is not the log's header (%2).")
                                 .arg(file, QString::fromLatin1(HeaderLine()));
    }
    return std::exchange(Result, {});
}

void CsvLogReader::Hold(QByteArrayView piece)
{
    if (Overlong)
        return;
    if (Partial.size() + piece.size() > MaxLineLength) {
        Overlong = true;
        Partial.clear();
        // A first line this long is no header: the file need not be read to its end.
        if (Reading == Phase::Header)
            Reading = Phase::NotALog;
        return;
    }
    Partial.append(piece);
}

void CsvLogReader::TakeHeldLine()
{
    TakeLine(Partial, Overlong);
    Partial.clear();
    Overlong = false;
}

void CsvLogReader::TakeLine(QByteArrayView line, bool overlong)
{
    ++LineNumber;
    if (Reading == Phase::Header) {
        TakeHeader(line, overlong);
        return;
    }

    std::array<QByteArrayView, LogRow::ColumnCount> fields;
    // CONTAINER NUMBER, WEIGHT, WEIGHT TARED, TARE, WEIGHT LIMIT, DURATION
    constexpr size_t NumberColumns[] = {1, 2, 3, 4, 5, 8};
    constexpr size_t NetWeightColumn = 3;
    int64_t netWeight = 0;
    int64_t timeMs = 0;
    bool good = !overlong && CsvFields::Split(CsvFields::WithoutCr(line), fields);
    for (size_t i = 0; good && i < std::size(NumberColumns); ++i) {
        int64_t value = 0;
        good = CsvFields::ParseInteger(fields[NumberColumns[i]], value);
        if (NumberColumns[i] == NetWeightColumn)
            netWeight = value;
    }
    good = good && (fields.back() == "true" || fields.back() == "false") && Times.Parse(fields.front(), timeMs);
    if (!good) {
        if (Result.SkippedLines++ == 0)
            Result.FirstSkippedLine = LineNumber;
        return;
    }
    if (int64_t(Result.Lines.size()) >= RowLimit) {
        Result.Truncated = true;
        Reading = Phase::Full;
        return;
    }
    Result.Lines.push_back(LineNumber);
    Result.TimesMs.push_back(timeMs);
    Result.NetWeights.push_back(double(netWeight));
}

void CsvLogReader::TakeHeader(QByteArrayView line, bool overlong)
{
    static constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";
    if (line.startsWith(ByteOrderMark))
        line = line.sliced(3);
    if (!overlong && CsvFields::WithoutCr(line) == HeaderLine()) {
        Reading = Phase::Rows;
        return;
    }
    Reading = Phase::NotALog;
}

LocalTime CsvLogReader::WallClock(int64_t timeMs)
{
    // Floor division: times before 1970 count back from its first midnight.
    int64_t days = timeMs / MsPerDay;
    int64_t msOfDay = timeMs % MsPerDay;
    if (msOfDay < 0) {
        msOfDay += MsPerDay;
        --days;
    }
    const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(days))};
    return {QDate(int(date.year()), int(unsigned(date.month())), int(unsigned(date.day()))),
            QTime::fromMSecsSinceStartOfDay(int(msOfDay))};
}

QString CsvLogReader::UnitOfFileName(const QString& fileName)
{
    static const QRegularExpression name(QStringLiteral(R"(^\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d-(.+)\.csv$)"));
    return name.match(QFileInfo(fileName).fileName()).captured(1);
}
