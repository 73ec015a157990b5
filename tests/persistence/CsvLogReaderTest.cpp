#include "persistence/CsvLogReader.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <span>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "model/LogRow.h"
#include "persistence/CsvLog.h"
#include "tests/persistence/QtPrinters.h"

namespace {

// One record of the log: what the machine sent and when it was handled.
struct Entry
{
    // A clock reading without a zone; WallClockMs turns it into the number the reader must give.
    LocalTime Time;
    int32_t Weight;
    int32_t Tare;
};

// Default start of FillingRun and the FirstTime that the large log must report, so changing it
// changes the expected times there too.
const LocalTime Start{QDate(2026, 12, 16), QTime(8, 0, 0)};

// The entry's time as the reader gives it: its wall-clock time read as UTC.
int64_t WallClockMs(const LocalTime& time)
{
    // UTC has no daylight-saving change, so each valid date and time maps to one number; in a
    // local zone one hour a year is missing and another comes twice.
    return QDateTime(time.Date, time.Time, QTimeZone::utc()).toMSecsSinceEpoch();
}

// Carries over midnight into the date, as the sum is made on a full date and time and split again
// afterwards.
LocalTime After(const LocalTime& start, int64_t ms)
{
    // Adding in UTC, as WallClockMs does, keeps the steps even: no zone change can shift an entry
    // by an hour.
    const QDateTime t = QDateTime(start.Date, start.Time, QTimeZone::utc()).addMSecs(ms);
    return {t.date(), t.time()};
}

// A filling run: every 250 ms a reading, the weight rising, the tare changing now and then.
std::vector<Entry> FillingRun(int count, const LocalTime& start = Start)
{
    // Values depend on the index alone, so a run can be repeated exactly. Entry 1 has weight 300 +
    // 37 - 90 = 247 and tare 50, net 197; entry 10 has 300 + 370 - 900 = -230 and tare 0, so
    // negative net weights occur as well.
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back(
            {After(start, int64_t(i) * 250), 300 + (i * 37) % 2000 - (i % 11) * 90, 50 * (i % 5)});
    return entries;
}

// Rows are built by LogRow::Build rather than spelled out here, so the files have the column order
// and texts of that code. The container number and duration restart at 0 with each call; that does
// no harm, as ExpectRows compares neither.
std::vector<LogRow::Row> RowsOf(std::span<const Entry> entries)
{
    std::vector<LogRow::Row> rows;
    for (const Entry& e : entries) {
        StatusRecord record;
        // The size before the push is the index of the row being made.
        record.ContainerNumber = int64_t(rows.size());
        record.Weight = e.Weight;
        record.Tare = e.Tare;
        record.WeightLimit = 2500;
        record.AutoFill = true;
        record.FillStatus = 2;
        record.Duration = int64_t(rows.size()) * 3;
        // The second argument is true for rows 0, 3, 6 and so on, so both of its values occur in a
        // run of two rows or more.
        rows.push_back(LogRow::Build(record, rows.size() % 3 == 0, e.Time));
    }
    return rows;
}

// The log as the logger writes it: one save per call, the header with the first.
void Save(const QString& fileName, std::span<const Entry> entries)
{
    // Repeated calls on one file add rows only. Tests use this to put damaged bytes between two
    // saves.
    const auto error = CsvLog::Append(fileName, LogRow::ColumnCaptions(), RowsOf(entries));
    // A fatal assertion leaves only this helper, not the calling test, which goes on with the
    // failure recorded.
    ASSERT_FALSE(error) << error->Message.toStdString();
}

QByteArray ReadAll(const QString& fileName)
{
    // The check below is an EXPECT because the ASSERT macros return without a value and so do not
    // compile in a function that returns one.
    QFile file(fileName);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << fileName.toStdString();
    return file.readAll();
}

void WriteAll(const QString& fileName, const QByteArray& bytes)
{
    // Opened without the text flag, so CR, LF and nul bytes reach the disk exactly as given on
    // each platform.
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void AppendBytes(const QString& fileName, const QByteArray& bytes)
{
    // The file is closed when the function returns, so the bytes are on file before a following
    // Save appends to it.
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The rows the reader must give for these entries, on these lines of the file.
void ExpectRows(const CsvLogReader::Log& log, std::span<const Entry> entries, std::vector<int64_t> lines)
{
    // The sizes are fatal checks because the loop below indexes the columns up to entries.size();
    // a short column would be read past its end.
    ASSERT_EQ(log.RowCount(), entries.size());
    ASSERT_EQ(log.TimesMs.size(), entries.size());
    ASSERT_EQ(log.NetWeights.size(), entries.size());
    EXPECT_EQ(log.Lines, lines);
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log.TimesMs[i], WallClockMs(entries[i].Time));
        // Both operands are widened before the subtraction: the largest weight minus the smallest
        // tare would overflow 32 bits. A double holds whole numbers up to 2^53 exactly, so
        // comparing for equality is right.
        EXPECT_EQ(log.NetWeights[i], double(int64_t(entries[i].Weight) - int64_t(entries[i].Tare)));
    }
}

// Consecutive line numbers: LinesFrom(2, 3) gives 2, 3, 4, the lines of three rows right below the
// header.
std::vector<int64_t> LinesFrom(int64_t first, size_t count)
{
    std::vector<int64_t> lines;
    for (size_t i = 0; i < count; ++i)
        lines.push_back(first + int64_t(i));
    return lines;
}

// The test framework makes a new object of this class for each test, so each one starts in an
// empty directory of its own and file names may repeat between tests.
class CsvLogReaderTest : public testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test writes to a path
    // without a directory.
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    // Only joins the path and creates nothing. The table tests pass their case names here, so a
    // name must be usable as a file name and unique within its table.
    QString FilePath(const char* name) const { return Dir.filePath(QString::fromLatin1(name)); }

    // Removes the directory with all its files when the test object is destroyed.
    QTemporaryDir Dir;
};

// Over a megabyte written in two saves, so lines cross the reader's block boundaries; the net weight
// is WEIGHT TARED, and the extremes of a 32-bit weight and tare, whose difference needs 33 bits, are
// read exactly.
TEST_F(CsvLogReaderTest, GoodLogGivesEveryRowItsTimeAndNetWeight)
{
    const QString fileName = FilePath("2026-12-16-08-00-00-gr.csv");
    std::vector<Entry> entries = FillingRun(20000);
    // Only the weights are replaced; the time stays, so the even 250 ms steps hold. The net weight
    // is 2147483647 - (-2147483648) = 4294967295, and the next entry gives the same with a minus
    // sign.
    entries[777] = {entries[777].Time, std::numeric_limits<int32_t>::max(),
                    std::numeric_limits<int32_t>::min()};
    entries[778] = {entries[778].Time, std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max()};
    Save(fileName, std::span(entries).first(12345));
    Save(fileName, std::span(entries).subspan(12345));
    // Guards the premise of the test: if the rows became shorter and the file fell to 1048576
    // bytes or less, this fails instead of letting the test quietly cover less.
    ASSERT_GT(QFile(fileName).size(), 1 << 20);

    const CsvLogReader::Log log = CsvLogReader::Read(fileName);

    EXPECT_EQ(log.Error, QString());
    ExpectRows(log, entries, LinesFrom(2, entries.size()));
    EXPECT_EQ(log.NetWeights[777], 4294967295.0);
    EXPECT_EQ(log.NetWeights[778], -4294967295.0);
    EXPECT_EQ(log.SkippedLines, 0);
    // 0 means that no line was skipped; it cannot be mistaken for a line, as these count from 1.
    EXPECT_EQ(log.FirstSkippedLine, 0);
    EXPECT_EQ(log.FirstTime(), Start);
    // The last entry is 19999 steps of 250 ms after the start: 4999750 ms, or 1 h 23 min 19.750 s
    // after 08:00:00.
    EXPECT_EQ(log.LastTime(), (LocalTime{QDate(2026, 12, 16), QTime(9, 23, 19, 750)}));
    // The span text drops the 750 ms without rounding up to 09:23:20.
    EXPECT_EQ(log.TimeSpanText(), QStringLiteral("2026-12-16 08:00:00 to 09:23:19"));
}

struct SpanCase
{
    // Serves as the trace label and as the file name, which gives each case a new file with its
    // own header.
    const char* Name;
    LocalTime First;
    LocalTime Last;
    const char* Expected;
};

// The time span to the second, the second date only when it differs; the clock may also have been
// set back while logging, and times far from 1970 come back as written.
TEST_F(CsvLogReaderTest, TimeSpanOfFirstAndLastRow)
{
    // First and last go by position in the file, not by size: with the clock set back, 09:00:00
    // still comes before 08:30:00. Times 1 ms and 900 ms into the same second differ, yet give a
    // single time, as the text is compared to the second.
    const SpanCase cases[] = {
        {"same day",
         {QDate(2026, 12, 16), QTime(8, 0, 0, 999)},
         {QDate(2026, 12, 16), QTime(16, 42, 10, 5)},
         "2026-12-16 08:00:00 to 16:42:10"},
        {"past midnight",
         {QDate(2026, 12, 31), QTime(23, 0, 0)},
         {QDate(2027, 1, 1), QTime(1, 0, 0)},
         "2026-12-31 23:00:00 to 2027-01-01 01:00:00"},
        {"same second",
         {QDate(2026, 12, 16), QTime(8, 0, 0, 1)},
         {QDate(2026, 12, 16), QTime(8, 0, 0, 900)},
         "2026-12-16 08:00:00"},
        {"clock set back",
         {QDate(2026, 12, 16), QTime(9, 0, 0)},
         {QDate(2026, 12, 16), QTime(8, 30, 0)},
         "2026-12-16 09:00:00 to 08:30:00"},
        {"first and last possible",
         {QDate(1, 1, 1), QTime(0, 0, 0)},
         {QDate(9999, 12, 31), QTime(23, 59, 59, 999)},
         "0001-01-01 00:00:00 to 9999-12-31 23:59:59"},
        {"before 1970",
         {QDate(1969, 12, 31), QTime(23, 59, 59, 999)},
         {QDate(1970, 1, 1), QTime(0, 0, 0)},
         "1969-12-31 23:59:59 to 1970-01-01 00:00:00"},
    };
    for (const SpanCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString fileName = FilePath(c.Name);
        // Two rows are the least with a distinct first and last; their net weights are 90 and 180,
        // so swapped rows would show.
        const Entry entries[] = {{c.First, 100, 10}, {c.Last, 200, 20}};
        Save(fileName, entries);

        const CsvLogReader::Log log = CsvLogReader::Read(fileName);

        EXPECT_EQ(log.Error, QString());
        ExpectRows(log, entries, {2, 3});
        // The milliseconds survive here, although the span text leaves them out.
        EXPECT_EQ(log.FirstTime(), c.First);
        EXPECT_EQ(log.LastTime(), c.Last);
        EXPECT_EQ(log.TimeSpanText(), QString::fromLatin1(c.Expected));
    }
}

struct DamageCase
{
    // Also the name of the file in the test that gives each kind of damage a log of its own.
    const char* Name;
    QByteArray Line; // without its LF
};

// The time takes bytes 0 to 22, the container number is byte 24 and the weight starts at byte 26.
// Cases below count on these offsets: first(40) ends within the weight limit, after \",50,100\",
// and the nul byte replaces the first digit of 750. It must stay above DamageCases, which is built
// from it when the program starts.
const QByteArray GoodLine = "2026-12-16 08:00:01.000,7,750,700,50,1000,Auto fill,Filling,35,false";

// No entry may contain an LF, since each must stay one line and the tests count one skip for each.
// Literals with nul bytes need their length given, as QByteArray otherwise stops at the first nul.
// New kinds can be added in the middle and the counts follow; the first and the last entry are
// picked by position in AnyCutsGiveTheSameLog.
const DamageCase DamageCases[] = {
    {"cut short", GoodLine.first(40)},
    {"a field too many", GoodLine + ",1"},
    {"a field too few", "2026-12-16 08:00:01.000,7,750,700,50,1000,Auto fill,Filling,35"},
    {"empty line", ""},
    {"only a line end of CR", "\r"},
    {"net weight not a number", "2026-12-16 08:00:01.000,7,750,7x0,50,1000,Auto fill,Filling,35,false"},
    {"net weight empty", "2026-12-16 08:00:01.000,7,750,,50,1000,Auto fill,Filling,35,false"},
    {"net weight with a plus", "2026-12-16 08:00:01.000,7,750,+700,50,1000,Auto fill,Filling,35,false"},
    {"net weight a fraction", "2026-12-16 08:00:01.000,7,750,700.5,50,1000,Auto fill,Filling,35,false"},
    {"net weight beyond 64 bits",
     "2026-12-16 08:00:01.000,7,750,99999999999999999999,50,1000,Auto fill,Filling,35,false"},
    {"net weight blank around", "2026-12-16 08:00:01.000,7,750, 700,50,1000,Auto fill,Filling,35,false"},
    {"container number not a number",
     "2026-12-16 08:00:01.000,seven,750,700,50,1000,Auto fill,Filling,35,false"},
    {"weight not a number", "2026-12-16 08:00:01.000,7,7 50,700,50,1000,Auto fill,Filling,35,false"},
    {"tare empty", "2026-12-16 08:00:01.000,7,750,700,,1000,Auto fill,Filling,35,false"},
    {"weight limit not a number", "2026-12-16 08:00:01.000,7,750,700,50,1e3,Auto fill,Filling,35,false"},
    {"duration not a number", "2026-12-16 08:00:01.000,7,750,700,50,1000,Auto fill,Filling,-,false"},
    {"time empty (no valid clock)", ",7,750,700,50,1000,Auto fill,Filling,35,false"},
    {"no such date", "2026-02-30 08:00:01.000,7,750,700,50,1000,Auto fill,Filling,35,false"},
    {"no such hour", "2026-12-16 24:00:01.000,7,750,700,50,1000,Auto fill,Filling,35,false"},
    {"a leap second", "2026-12-31 23:59:60.000,7,750,700,50,1000,Auto fill,Filling,35,false"},
    {"year zero", "0000-12-16 08:00:01.000,7,750,700,50,1000,Auto fill,Filling,35,false"},
    {"time in another format", "2026-12-16T08:00:01.000,7,750,700,50,1000,Auto fill,Filling,35,false"},
    {"time without milliseconds", "2026-12-16 08:00:01,7,750,700,50,1000,Auto fill,Filling,35,false"},
    {"time with a sign", "+026-12-16 08:00:01.000,7,750,700,50,1000,Auto fill,Filling,35,false"},
    {"the header again", QByteArray("TIME,CONTAINER NUMBER,WEIGHT,WEIGHT TARED,TARE,WEIGHT LIMIT,ACTION,"
                                    "FILL STATUS,DURATION,HOLD")},
    {"nul byte in a number", QByteArray(GoodLine).replace(26, 1, QByteArray(1, '\0'))},
    {"binary", QByteArray("\x89PNG\r\x1a\x00\x00\x00\rIHDR\xff\xfe", 16)},
    {"overlong", GoodLine + QByteArray(2 * CsvLogReader::MaxLineLength, 'x')},
};

// Each kind of damaged line is skipped and counted on its own, the rows around it kept.
TEST_F(CsvLogReaderTest, EachKindOfDamagedLineIsSkippedAndCounted)
{
    // Two good rows before the damage and two after it show that the reader finds its way back to
    // the next line.
    const std::vector<Entry> entries = FillingRun(4);
    for (const DamageCase& c : DamageCases) {
        SCOPED_TRACE(c.Name);
        const QString fileName = FilePath(c.Name);
        Save(fileName, std::span(entries).first(2));
        // The LF is added here, so the empty case becomes a line with nothing in it and the lone
        // CR becomes a CR LF line end.
        AppendBytes(fileName, c.Line + '\n');
        Save(fileName, std::span(entries).subspan(2));

        const CsvLogReader::Log log = CsvLogReader::Read(fileName);

        EXPECT_EQ(log.Error, QString());
        ExpectRows(log, entries, {2, 3, 5, 6});
        EXPECT_EQ(log.SkippedLines, 1);
        EXPECT_EQ(log.FirstSkippedLine, 4);
    }
}

// All kinds in one log, between and after good rows: every good row kept in order, each damaged
// line counted once.
TEST_F(CsvLogReaderTest, DamagedLinesAmongManyRows)
{
    const QString fileName = FilePath("damaged.csv");
    // Three rows for each kind of damage, so the slices taken in the loop use up the entries
    // exactly.
    const std::vector<Entry> entries = FillingRun(3 * int(std::size(DamageCases)));
    std::vector<int64_t> lines;
    int64_t line = 1;
    for (size_t i = 0; i < std::size(DamageCases); ++i) {
        // Successive slices of one run, so any row lost, repeated or moved shows up in the times.
        Save(fileName, std::span(entries).subspan(3 * i, 3));
        for (int k = 0; k < 3; ++k)
            lines.push_back(++line);
        AppendBytes(fileName, DamageCases[i].Line + '\n');
        // The damaged line takes a number but is not added to the expected lines: rows are on 2,
        // 3, 4, then damage on 5, rows on 6, 7, 8, damage on 9.
        ++line;
    }

    const CsvLogReader::Log log = CsvLogReader::Read(fileName);

    EXPECT_EQ(log.Error, QString());
    ExpectRows(log, entries, lines);
    EXPECT_EQ(log.SkippedLines, int64_t(std::size(DamageCases)));
    EXPECT_EQ(log.FirstSkippedLine, 5);
}

struct LineEndCase
{
    const char* Name;
    // Gets the whole file as written and returns a changed copy, so one case cannot affect the
    // next. A plain function pointer suffices because the lambdas capture nothing.
    QByteArray (*Change)(const QByteArray& log);
};

// Line ends an editor or a copy may have left: CR LF, no LF after the last row, a byte-order mark.
// A last row cut off before its end is damaged like any other.
TEST_F(CsvLogReaderTest, OtherLineEndsGiveTheSameRows)
{
    // With only the last LF missing, the final row ends in a lone CR, which must not count as part
    // of its last field. With CR and LF both gone, the end of the file has to finish the row.
    const LineEndCase cases[] = {
        {"as written", [](const QByteArray& log) { return log; }},
        {"CR LF", [](const QByteArray& log) { return QByteArray(log).replace("\n", "\r\n"); }},
        {"no final LF", [](const QByteArray& log) { return log.chopped(1); }},
        {"CR LF, no final CR LF",
         [](const QByteArray& log) { return QByteArray(log).replace("\n", "\r\n").chopped(2); }},
        {"CR LF, the last LF missing",
         [](const QByteArray& log) { return QByteArray(log).replace("\n", "\r\n").chopped(1); }},
        {"byte-order mark", [](const QByteArray& log) { return "\xEF\xBB\xBF" + log; }},
    };
    const std::vector<Entry> entries = FillingRun(5);
    const QString original = FilePath("original.csv");
    Save(original, entries);
    // Read once, so that all the variants come from the same bytes and must give the same rows.
    const QByteArray bytes = ReadAll(original);
    for (const LineEndCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString fileName = FilePath(c.Name);
        WriteAll(fileName, c.Change(bytes));

        const CsvLogReader::Log log = CsvLogReader::Read(fileName);

        EXPECT_EQ(log.Error, QString());
        ExpectRows(log, entries, LinesFrom(2, entries.size()));
        EXPECT_EQ(log.SkippedLines, 0);
    }

    // The last line cut off in the middle of its number columns.
    const QString cut = FilePath("cut.csv");
    // The search starts at size - 2 to pass over the final LF and finds the one that ends the
    // fourth row. One byte further the fifth row begins, and 40 bytes of it are kept.
    WriteAll(cut, bytes.first(bytes.lastIndexOf('\n', bytes.size() - 2) + 1 + 40));
    const CsvLogReader::Log log = CsvLogReader::Read(cut);
    EXPECT_EQ(log.Error, QString());
    ExpectRows(log, std::span(entries).first(4), LinesFrom(2, 4));
    EXPECT_EQ(log.SkippedLines, 1);
    EXPECT_EQ(log.FirstSkippedLine, 6);
}

// The logger writes the header alone for a connection without records: a log, with no rows.
TEST_F(CsvLogReaderTest, HeaderOnlyIsALogWithoutRows)
{
    const QString fileName = FilePath("header-only.csv");
    // An empty span still creates the file and writes the header.
    Save(fileName, {});

    const CsvLogReader::Log log = CsvLogReader::Read(fileName);

    EXPECT_EQ(log.Error, QString());
    EXPECT_EQ(log.RowCount(), 0u);
    EXPECT_EQ(log.SkippedLines, 0);
    // Without rows there is no time to give, so the date is invalid and the span text empty; a
    // caller has to check before using FirstTime.
    EXPECT_FALSE(log.FirstTime().Date.isValid());
    EXPECT_EQ(log.TimeSpanText(), QString());
}

TEST_F(CsvLogReaderTest, EmptyFileIsNamedAsEmpty)
{
    const QString fileName = FilePath("empty.csv");
    // Creates a file of zero bytes.
    WriteAll(fileName, {});

    const CsvLogReader::Log log = CsvLogReader::Read(fileName);

    // An empty file has its own message, unlike a file with a lone LF, which counts as having a
    // wrong first line.
    EXPECT_EQ(
        log.Error,
        QStringLiteral("The file \"%1\" is empty; a fill log holds at least its header line.").arg(fileName));
    EXPECT_EQ(log.RowCount(), 0u);
}

// The %1 is left open for each test to fill in with its file name, so the texts are compared in
// full, file name included.
const QString NotALogText = QStringLiteral(
    "The file \"%1\" is not a fill log of this program: its first line is not the log's header (TIME,"
    "CONTAINER NUMBER,WEIGHT,WEIGHT TARED,TARE,WEIGHT LIMIT,ACTION,FILL STATUS,DURATION,HOLD).");
const QString NotTextText =
    QStringLiteral("The file \"%1\" is not a fill log of this program: it is not a text file.");

struct NotALogCase
{
    const char* Name;
    QByteArray Bytes;
    // A reference, so what it is bound to must outlive the case. The two texts above last for the
    // whole program, and an empty text written inside a braced case list lives as long as the
    // list.
    const QString& Expected;
};

// Whatever the file holds after a first line that is not the log's header, it is not read as one;
// control bytes near its start (within its first 512) name it as binary.
TEST_F(CsvLogReaderTest, FileThatIsNotALogIsNamedAsSuch)
{
    const QByteArray header = "TIME,CONTAINER NUMBER,WEIGHT,WEIGHT TARED,TARE,WEIGHT LIMIT,ACTION,"
                              "FILL STATUS,DURATION,HOLD";
    // The 512-byte limit is tried from both sides. The short text is 27 bytes, so its nul is at
    // offset 27 and makes the file binary; after 600 letters and an LF the nul is at offset 601,
    // and the first line decides instead. The header itself must match byte for byte: other case,
    // a trailing blank, quotes or one more column are all refused.
    const NotALogCase cases[] = {
        {"another program's CSV", "Date,Weight\n2026-12-16,750\n", NotALogText},
        {"rows without header", GoodLine + '\n' + GoodLine + '\n', NotALogText},
        {"header in other case", header.toLower() + '\n' + GoodLine + '\n', NotALogText},
        {"header with a column more", header + ",NOTE\n", NotALogText},
        {"header with a blank", header + " \n" + GoodLine + '\n', NotALogText},
        {"header quoted", '"' + header + "\"\n" + GoodLine + '\n', NotALogText},
        {"blank line first", '\n' + header + '\n', NotALogText},
        {"a single LF", "\n", NotALogText},
        {"one endless line", QByteArray(3 << 20, 'x'), NotALogText},
        {"png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0", 20), NotTextText},
        {"nul bytes", QByteArray(4096, '\0'), NotTextText},
        {"text, then a nul byte", "Date,Weight\n2026-12-16,750\n" + QByteArray(1, '\0'), NotTextText},
        {"text, a nul byte after 512 bytes", QByteArray(600, 'x') + '\n' + QByteArray(1, '\0'), NotALogText},
    };
    for (const NotALogCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString fileName = FilePath(c.Name);
        WriteAll(fileName, c.Bytes);

        const CsvLogReader::Log log = CsvLogReader::Read(fileName);

        EXPECT_EQ(log.Error, c.Expected.arg(fileName));
        EXPECT_EQ(log.RowCount(), 0u);
        // A refused file reports no skipped lines, even where good rows follow the wrong first
        // line.
        EXPECT_EQ(log.SkippedLines, 0);
    }
}

TEST_F(CsvLogReaderTest, FileThatCannotBeOpenedIsNamedWithTheReason)
{
    // The second name is an existing directory, so a path that exists but cannot be opened as a
    // file is covered too.
    for (const QString& fileName : {FilePath("missing.csv"), Dir.path()}) {
        SCOPED_TRACE(fileName.toStdString());
        const CsvLogReader::Log log = CsvLogReader::Read(fileName);
        // Only the start is compared, as the reason after the colon is not fixed by this test.
        EXPECT_TRUE(log.Error.startsWith(QStringLiteral("Cannot open \"%1\": ").arg(fileName)))
            << log.Error.toStdString();
        EXPECT_EQ(log.RowCount(), 0u);
    }
}

// Compares the columns whole, so a difference in length fails as well. Equality of the net weights
// is exact, since the same digits must give the same number.
void ExpectSameLog(const CsvLogReader::Log& log, const CsvLogReader::Log& expected)
{
    EXPECT_EQ(log.Error, expected.Error);
    EXPECT_EQ(log.Lines, expected.Lines);
    EXPECT_EQ(log.TimesMs, expected.TimesMs);
    EXPECT_EQ(log.NetWeights, expected.NetWeights);
    EXPECT_EQ(log.SkippedLines, expected.SkippedLines);
    EXPECT_EQ(log.FirstSkippedLine, expected.FirstSkippedLine);
    EXPECT_EQ(log.Truncated, expected.Truncated);
}

// However the bytes are cut on their way in, the same log or the same error comes out as when the
// file is read in one go.
TEST_F(CsvLogReaderTest, AnyCutsGiveTheSameLog)
{
    const QString fileName = FilePath("cuts.csv");
    const std::vector<Entry> entries = FillingRun(40);
    Save(fileName, std::span(entries).first(20));
    AppendBytes(fileName, DamageCases[0].Line + "\n" + std::end(DamageCases)[-1].Line + "\r\n");
    Save(fileName, std::span(entries).subspan(20));
    const QByteArray log = ReadAll(fileName);

    // Dropping the last LF leaves the final row to be completed by Finish. The nul at offset 1501
    // lies beyond the first 512 bytes and the one at 300 within them; both answers must hold even
    // when the first piece is a single byte.
    const NotALogCase cases[] = {
        {"log with damaged lines, no final LF", log.chopped(1), QString()},
        {"text, then a nul byte", "Date,Weight\n2026-12-16,750\n" + QByteArray(1, '\0'), NotTextText},
        {"one long line, then a nul byte", QByteArray(1500, 'x') + '\n' + QByteArray(1, '\0'), NotALogText},
        {"one long line with a nul byte", QByteArray(300, 'x') + '\0' + QByteArray(1500, 'x') + '\n',
         NotTextText},
    };
    for (const NotALogCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteAll(fileName, c.Bytes);
        // The result to compare with. Its error is checked first, so that the pieces are not held
        // against a wrong answer.
        const CsvLogReader::Log whole = CsvLogReader::Read(fileName);
        EXPECT_EQ(whole.Error, c.Expected.isEmpty() ? QString() : c.Expected.arg(fileName));

        // Pieces of 1 cut between all neighbouring bytes; the larger ones put several lines, or
        // parts of two, into one piece.
        for (const qsizetype piece : {1, 2, 7, 71, 72, 1000}) {
            SCOPED_TRACE(piece);
            // A reader carries its state from piece to piece, so each piece size needs a new one.
            CsvLogReader reader(fileName);
            // WantsMore is asked before each piece, so feeding stops as soon as the reader has
            // seen enough. The last piece is shortened to what is left, since sliced must not
            // reach past the end: 28 bytes in pieces of 1000 are fed as one piece of 28.
            for (qsizetype at = 0; at < c.Bytes.size() && reader.WantsMore(); at += piece)
                reader.Feed(QByteArrayView(c.Bytes).sliced(at, std::min(piece, c.Bytes.size() - at)));
            ExpectSameLog(reader.Finish(), whole);
        }
    }
}

// Beyond its limit of rows the reader stops, keeps the rows before and says so; a limit that the
// file just reaches is no loss.
TEST_F(CsvLogReaderTest, RowsBeyondTheLimitAreNotRead)
{
    const QString fileName = FilePath("long.csv");
    const std::vector<Entry> entries = FillingRun(10);
    Save(fileName, std::span(entries).first(6));
    AppendBytes(fileName, "damaged\n");
    Save(fileName, std::span(entries).subspan(6));

    const struct
    {
        int64_t Limit;
        size_t Rows;
        // Whether rows were left unread: a limit of 9 leaves one out, while 10 takes them all and
        // finds nothing further.
        bool Truncated;
    } cases[] = {{3, 3, true}, {6, 6, true}, {9, 9, true}, {10, 10, false}, {11, 10, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Limit);
        const CsvLogReader::Log log = CsvLogReader::Read(fileName, c.Limit);
        EXPECT_EQ(log.Error, QString());
        std::vector<int64_t> lines = LinesFrom(2, 6);
        for (int64_t line : LinesFrom(9, 4))
            lines.push_back(line);
        lines.resize(c.Rows);
        ExpectRows(log, std::span(entries).first(c.Rows), lines);
        EXPECT_EQ(log.Truncated, c.Truncated);
    }
}

// Works on the name alone, so none of these files needs to exist.
TEST(CsvLogReaderNames, UnitComesFromTheLogFileName)
{
    // The unit is all that stands between the dash after the time stamp and the final .csv,
    // further dots included, as in lb.oz. A stamp with only five numbers or another extension
    // gives no unit, and a directory that looks like a log does not lend its unit to the file in
    // it.
    const struct
    {
        const char* Name;
        const char* Unit;
    } cases[] = {
        {"2026-12-16-08-00-00-gr.csv", "gr"},
        {"/var/log/fill/2026-12-16-08-00-00-kg.csv", "kg"},
        {"2026-12-16-08-00-00-lb.oz.csv", "lb.oz"},
        {"2026-12-16-08-00-00-.csv", ""},
        {"2026-12-16-08-00-gr.csv", ""},
        {"2026-12-16-08-00-00-gr.txt", ""},
        {"weights.csv", ""},
        {"/2026-12-16-08-00-00-gr.csv/other.csv", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CsvLogReader::UnitOfFileName(QString::fromLatin1(c.Name)), QString::fromLatin1(c.Unit))
            << c.Name;
}

} // namespace
