#include "persistence/CsvLogReader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <utility>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include "model/LogRow.h"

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

QByteArrayView WithoutCr(QByteArrayView line)
{
    return line.endsWith('\r') ? line.chopped(1) : line;
}

// Control bytes other than tab and the line ends do not occur in a text file.
bool LooksBinary(QByteArrayView bytes)
{
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') || byte == 0x7F)
            return true;
    }
    return false;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

int Digits(const char* text, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

bool ParseInteger(QByteArrayView field, int64_t& value)
{
    const char* const end = field.data() + field.size();
    const auto [at, error] = std::from_chars(field.data(), end, value);
    return error == std::errc() && at == end && !field.isEmpty();
}

// The ten fields of a line, without copying them; false unless there are exactly ten.
bool SplitFields(QByteArrayView line, std::array<QByteArrayView, LogRow::ColumnCount>& fields)
{
    const char* at = line.data();
    const char* const end = at + line.size();
    for (size_t i = 0; i + 1 < fields.size(); ++i) {
        const auto* comma = static_cast<const char*>(std::memchr(at, ',', size_t(end - at)));
        if (!comma)
            return false;
        fields[i] = QByteArrayView(at, comma);
        at = comma + 1;
    }
    if (std::memchr(at, ',', size_t(end - at)))
        return false;
    fields.back() = QByteArrayView(at, end);
    return true;
}

QString Quoted(const QString& fileName)
{
    return u'"' + fileName + u'"';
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
    const auto cannot = [&fileName](const char* what, const QString& reason) {
        Log log;
        log.Error = QStringLiteral("Cannot %1 %2: %3.").arg(QLatin1String(what), Quoted(fileName), reason);
        return log;
    };

    const QFileInfo info(fileName);
    if (info.isDir())
        return cannot("open", QStringLiteral("it is a folder"));
    if (info.exists() && !info.isFile())
        return cannot("open", QStringLiteral("it is not a regular file"));
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return cannot("open", file.errorString());

    CsvLogReader reader(fileName, maxRows);
    QByteArray block(BlockSize, Qt::Uninitialized);
    while (reader.WantsMore()) {
        const qint64 got = file.read(block.data(), BlockSize);
        if (got < 0)
            return cannot("read", file.errorString());
        if (got == 0)
            break;
        reader.Feed(QByteArrayView(block.constData(), got));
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

    const QString file = Quoted(FileName);
    if (Empty) {
        Result = {};
        Result.Error =
            QStringLiteral("The file %1 is empty; a fill log holds at least its header line.").arg(file);
    } else if (Reading == Phase::NotALog) {
        Result = {};
        Result.Error = LooksBinary(Prefix)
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
    bool good = !overlong && SplitFields(WithoutCr(line), fields);
    for (size_t i = 0; good && i < std::size(NumberColumns); ++i) {
        int64_t value = 0;
        good = ParseInteger(fields[NumberColumns[i]], value);
        if (NumberColumns[i] == NetWeightColumn)
            netWeight = value;
    }
    good = good && (fields.back() == "true" || fields.back() == "false") && ParseTime(fields.front(), timeMs);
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
    if (!overlong && WithoutCr(line) == HeaderLine()) {
        Reading = Phase::Rows;
        return;
    }
    Reading = Phase::NotALog;
}

// TIME as LogRow writes it: "yyyy-MM-dd HH:mm:ss.zzz", a real date from year 1 on.
bool CsvLogReader::ParseTime(QByteArrayView field, int64_t& timeMs)
{
    static constexpr char Pattern[] = "dddd-dd-dd dd:dd:dd.ddd";
    constexpr qsizetype Length = sizeof(Pattern) - 1;
    if (field.size() != Length)
        return false;
    const char* const text = field.data();
    for (qsizetype i = 0; i < Length; ++i) {
        if (Pattern[i] == 'd' ? !IsDigit(text[i]) : text[i] != Pattern[i])
            return false;
    }
    const int hour = Digits(text + 11, 2);
    const int minute = Digits(text + 14, 2);
    const int second = Digits(text + 17, 2);
    if (hour > 23 || minute > 59 || second > 59)
        return false;

    constexpr size_t DateLength = sizeof(LastDate);
    if (!DateKnown || std::memcmp(text, LastDate, DateLength) != 0) {
        const int year = Digits(text, 4);
        const std::chrono::year_month_day date{std::chrono::year(year),
                                               std::chrono::month(unsigned(Digits(text + 5, 2))),
                                               std::chrono::day(unsigned(Digits(text + 8, 2)))};
        if (year < 1 || !date.ok())
            return false;
        std::memcpy(LastDate, text, DateLength);
        LastDays = std::chrono::sys_days(date).time_since_epoch().count();
        DateKnown = true;
    }
    timeMs =
        LastDays * MsPerDay + ((hour * 60 + minute) * 60 + second) * int64_t(1000) + Digits(text + 20, 3);
    return true;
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
