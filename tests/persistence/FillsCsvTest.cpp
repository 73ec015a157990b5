#include "persistence/FillsCsv.h"

#include <cstdint>
#include <string>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "persistence/CsvLogReader.h"
#include "persistence/FillLineParser.h"
#include "persistence/FillsFileReader.h"
#include "tests/model/FillPrinters.h"
#include "tests/persistence/QtPrinters.h"

namespace {

const LocalTime Start{QDate(2026, 12, 16), QTime(8, 0, 0, 125)};
const LocalTime End{QDate(2026, 12, 16), QTime(8, 0, 12, 500)};

int64_t WallClockMs(const LocalTime& time)
{
    return QDateTime(time.Date, time.Time, QTimeZone::utc()).toMSecsSinceEpoch();
}

Fill MakeFill(FillKind kind, int32_t target, int64_t netWeight)
{
    Fill fill;
    fill.ContainerNumber = 17;
    fill.StartMsecs = WallClockMs(Start);
    fill.EndMsecs = WallClockMs(End);
    fill.Kind = kind;
    fill.Target = target;
    fill.NetWeight = netWeight;
    fill.Deviation = netWeight - target;
    fill.Duration = 123;
    fill.Settled = true;
    return fill;
}

Fill With(Fill fill, FillResult result, bool settled = true, bool held = false, bool unfinished = false)
{
    fill.Result = result;
    fill.Settled = settled;
    fill.Held = held;
    fill.Unfinished = unfinished;
    return fill;
}

QByteArray LineOf(const Fill& fill, QStringView batch)
{
    return FillsCsv::Line(fill, CsvLogReader::WallClock(fill.StartMsecs), CsvLogReader::WallClock(fill.EndMsecs),
                          batch);
}

constexpr char Prefix[] = "17,2026-12-16 08:00:00.125,2026-12-16 08:00:12.500,";

} // namespace

TEST(FillsCsv, HeaderIsTheFillsFilesCaptions)
{
    EXPECT_EQ(FillsCsv::HeaderLine(), QByteArray("CONTAINER NUMBER,START,END,KIND,TARGET,NET WEIGHT,DEVIATION,"
                                                 "RESULT,DURATION,SETTLED,HOLD,BATCH"));
    EXPECT_EQ(FillsCsv::HeaderLine().count(',') + 1, FillsCsv::ColumnCount);
}

TEST(FillsCsv, LineTable)
{
    struct Case
    {
        const char* Name;
        ::Fill Filled;
        QString Batch;
        std::string Rest; // the line after CONTAINER NUMBER, START and END
    };
    const Case cases[] = {
        {"auto, in", With(MakeFill(FillKind::Auto, 500, 503), FillResult::In), QStringLiteral("B-17"),
         "Auto fill,500,503,3,In,123,true,false,B-17\n"},
        {"manual, no tolerance, held", With(MakeFill(FillKind::Manual, 500, 480), FillResult::None, true, true),
         QString(), "Manual fill,500,480,-20,,123,true,true,\n"},
        {"aborted, under, not settled", With(MakeFill(FillKind::AutoAborted, 500, 200), FillResult::Under, false),
         QStringLiteral("x"), "Auto fill aborted,500,200,-300,Under,123,false,false,x\n"},
        {"over, negative target", With(MakeFill(FillKind::Auto, -5, 7), FillResult::Over), QStringLiteral("y"),
         "Auto fill,-5,7,12,Over,123,true,false,y\n"},
        {"unfinished: never settled, no result",
         With(MakeFill(FillKind::Auto, 500, 300), FillResult::In, true, false, true), QStringLiteral("b"),
         "Auto fill unfinished,500,300,-200,,123,false,false,b\n"},
        {"unfinished aborted", With(MakeFill(FillKind::AutoAborted, 500, 300), FillResult::None, false, true, true),
         QStringLiteral("b"), "Auto fill aborted unfinished,500,300,-200,,123,false,true,b\n"},
        {"batch: commas and line ends become spaces", With(MakeFill(FillKind::Auto, 500, 500), FillResult::In),
         QStringLiteral("a,b\r\nc\td\x7f"), "Auto fill,500,500,0,In,123,true,false,a b  c d \n"},
        {"batch: UTF-8 kept", With(MakeFill(FillKind::Auto, 500, 500), FillResult::In),
         QStringLiteral(u"Łódź café"), "Auto fill,500,500,0,In,123,true,false,\xC5\x81\xC3\xB3" "d\xC5\xBA caf\xC3\xA9\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LineOf(c.Filled, c.Batch).toStdString(), Prefix + c.Rest) << c.Name;
}

TEST(FillsCsv, DeviationIsComputedFromNetWeightAndTarget)
{
    Fill fill = MakeFill(FillKind::Auto, 500, 510);
    fill.Deviation = 999;
    EXPECT_TRUE(LineOf(fill, u"").contains(",500,510,10,"));
}

TEST(FillsCsv, LinesReadBackToTheSameFill)
{
    const std::vector<FillsCsv::Row> rows = {
        {With(MakeFill(FillKind::Auto, 500, 503), FillResult::In), QStringLiteral("B-17")},
        {With(MakeFill(FillKind::Manual, 500, 480), FillResult::None, false, true), QString()},
        {With(MakeFill(FillKind::AutoAborted, 2147483647, -4294967295), FillResult::Under),
         QStringLiteral(u"Łódź")},
        {With(MakeFill(FillKind::Manual, -2147483647 - 1, 0), FillResult::Over, true, true), QStringLiteral("b")},
        {With(MakeFill(FillKind::Auto, 500, 300), FillResult::None, false, true, true), QStringLiteral("b")},
        {With(MakeFill(FillKind::AutoAborted, 1, 2), FillResult::None, false, false, true), QStringLiteral("b")},
    };
    FillLineParser parser;
    for (const FillsCsv::Row& row : rows) {
        QByteArray line = LineOf(row.Fill, row.Batch);
        line.chop(1);
        FillsCsv::Row read;
        ASSERT_TRUE(parser.Parse(line, read)) << line.toStdString();
        EXPECT_EQ(read, row) << line.toStdString();
    }
}

TEST(FillsCsv, DamagedLinesAreRefused)
{
    const std::string good = std::string(Prefix) + "Auto fill,500,503,3,In,123,true,false,B-17";
    {
        FillLineParser parser;
        FillsCsv::Row row;
        ASSERT_TRUE(parser.Parse(QByteArray::fromStdString(good), row));
        ASSERT_TRUE(parser.Parse(QByteArray::fromStdString(good + "\r"), row));
    }
    const char* const damaged[] = {
        "",
        "17,2026-12-16 08:00:00.125,2026-12-16 08:00:12.500,Auto fill,500,503,3,In,123,true,false",
        "17,2026-12-16 08:00:00.125,2026-12-16 08:00:12.500,Auto fill,500,503,3,In,123,true,false,B,x",
        "17,2026-12-16 08:00:00.125,2026-12-16 08:00:12.500,Auto fill,500,503,3,In,123,true,fa",
        "17,2026-12-16 08:00:00.125,2026-12-16 08:00:12,Auto fill,500,503,3,In,123,true,false,B",
        "17,2026-02-30 08:00:00.125,2026-12-16 08:00:12.500,Auto fill,500,503,3,In,123,true,false,B",
        "17,2026-12-16 24:00:00.125,2026-12-16 08:00:12.500,Auto fill,500,503,3,In,123,true,false,B",
        "17,2026-12-16 08:00:00.125,2026-12-16 08:00:12.500,auto fill,500,503,3,In,123,true,false,B",
        "17,2026-12-16 08:00:00.125,2026-12-16 08:00:12.500,Auto fill,500,503,4,In,123,true,false,B",
        "17,2026-12-16 08:00:00.125,2026-12-16 08:00:12.500,Auto fill,500,503,3,in,123,true,false,B",
        "17,2026-12-16 08:00:00.125,2026-12-16 08:00:12.500,Auto fill,500,503,3,In,123,TRUE,false,B",
        "17,2026-12-16 08:00:00.125,2026-12-16 08:00:12.500,Auto fill,500,503,3,In,123,true,0,B",
        "17,2026-12-16 08:00:00.125,2026-12-16 08:00:12.500,Auto fill,2147483648,503,-2147483145,In,1,true,false,B",
        "17,2026-12-16 08:00:00.125,2026-12-16 08:00:12.500,Auto fill, 500,503,3,In,123,true,false,B",
        "17,2026-12-16 08:00:00.125,2026-12-16 08:00:12.500,Auto fill,500,503,3,In,+123,true,false,B",
        "x7,2026-12-16 08:00:00.125,2026-12-16 08:00:12.500,Auto fill,500,503,3,In,123,true,false,B",
        "17,2026-12-16 08:00:00.125,2026-12-16 08:00:12.500,Auto fill,-2147483648,9223372036854775807,"
        "-1,In,1,true,false,B",
        "17,2026-12-16 08:00:00.125,2026-12-16 08:00:12.500,Auto fill unfinished,500,503,3,,123,true,false,B",
        "17,2026-12-16 08:00:00.125,2026-12-16 08:00:12.500,Auto fill unfinished,500,503,3,In,123,false,false,B",
        "17,2026-12-16 08:00:00.125,2026-12-16 08:00:12.500,Auto fill,500,503,3,In,123,true,false,B\xff",
        "17,2026-12-16 08:00:00.125,2026-12-16 08:00:12.500,Auto fill,500,503,3,In,123,true,false,B\tC",
    };
    for (const char* line : damaged) {
        // A fresh parser, and one that has just read a good line of another batch.
        FillLineParser fresh;
        FillLineParser used;
        FillsCsv::Row row;
        ASSERT_TRUE(used.Parse(QByteArray::fromStdString(good), row));
        EXPECT_FALSE(fresh.Parse(QByteArray(line), row)) << line;
        EXPECT_FALSE(used.Parse(QByteArray(line), row)) << line;
    }
}

namespace {

struct ReadResult
{
    FillsFileReader::Summary Summary;
    std::vector<FillsCsv::Row> Rows;
};

// The bytes fed in pieces of at most `cut` bytes.
ReadResult ReadBytes(const QByteArray& bytes, qsizetype cut)
{
    ReadResult result;
    FillsFileReader reader(QStringLiteral("fills.csv"),
                           [&result](const FillsCsv::Row& row) { result.Rows.push_back(row); });
    for (qsizetype at = 0; at < bytes.size() && reader.WantsMore(); at += cut)
        reader.Feed(QByteArrayView(bytes).sliced(at, std::min(cut, bytes.size() - at)));
    result.Summary = reader.Finish();
    return result;
}

QByteArray FileOf(const std::vector<FillsCsv::Row>& rows)
{
    QByteArray bytes = FillsCsv::HeaderLine() + '\n';
    for (const FillsCsv::Row& row : rows)
        bytes += LineOf(row.Fill, row.Batch);
    return bytes;
}

std::vector<FillsCsv::Row> SomeRows(int count)
{
    std::vector<FillsCsv::Row> rows;
    for (int i = 0; i < count; ++i) {
        Fill fill = With(MakeFill(i % 3 == 0 ? FillKind::Manual : FillKind::Auto, 500, 490 + i % 20),
                         i % 2 ? FillResult::In : FillResult::Over);
        fill.ContainerNumber = i;
        fill.StartMsecs += int64_t(i) * 86'400'000 / 7; // the date changes now and then
        fill.EndMsecs = fill.StartMsecs + 9000;
        rows.push_back({fill, i < count / 2 ? QStringLiteral("A") : QStringLiteral("B")});
    }
    return rows;
}

} // namespace

TEST(FillsFileReader, ReadsEveryRowInAnyCuts)
{
    const std::vector<FillsCsv::Row> rows = SomeRows(40);
    const QByteArray bytes = FileOf(rows);
    for (const qsizetype cut : {qsizetype(1), qsizetype(7), qsizetype(100), bytes.size()}) {
        const ReadResult read = ReadBytes(bytes, cut);
        EXPECT_TRUE(read.Summary.Error.isEmpty()) << read.Summary.Error.toStdString();
        EXPECT_EQ(read.Summary.Rows, 40);
        EXPECT_EQ(read.Summary.SkippedLines, 0);
        EXPECT_EQ(read.Rows, rows) << "cut " << cut;
    }
}

TEST(FillsFileReader, SkippedLinesAreCountedAndTheFirstNamed)
{
    const std::vector<FillsCsv::Row> rows = SomeRows(4);
    const QByteArray header = FillsCsv::HeaderLine() + '\n';
    const QByteArray r0 = LineOf(rows[0].Fill, rows[0].Batch);
    const QByteArray r1 = LineOf(rows[1].Fill, rows[1].Batch);
    struct Case
    {
        const char* Name;
        QByteArray Bytes;
        int64_t Rows;
        int64_t Skipped;
        int64_t FirstSkipped;
    };
    const Case cases[] = {
        {"header only", header, 0, 0, 0},
        {"header without its LF", FillsCsv::HeaderLine(), 0, 0, 0},
        {"byte-order mark and CR LF", "\xEF\xBB\xBF" + FillsCsv::HeaderLine() + "\r\n" + r0.chopped(1) + "\r\n", 1, 0,
         0},
        {"an empty line", header + r0 + "\n" + r1, 2, 1, 3},
        {"a damaged line, then a good one", header + r0 + "garbage\n" + r1 + "x,y\n", 2, 2, 3},
        {"a last line without its LF may be cut", header + r0 + r1.chopped(1), 1, 1, 3},
        {"a cut in the batch", header + r0 + r1.chopped(2), 1, 1, 3},
        {"an overlong line", header + QByteArray(FillsFileReader::MaxLineLength + 10, 'x') + '\n' + r0, 1, 1, 2},
    };
    for (const Case& c : cases) {
        for (const qsizetype cut : {qsizetype(3), qsizetype(1) << 20}) {
            const ReadResult read = ReadBytes(c.Bytes, cut);
            EXPECT_TRUE(read.Summary.Error.isEmpty()) << c.Name << ": " << read.Summary.Error.toStdString();
            EXPECT_EQ(read.Summary.Rows, c.Rows) << c.Name;
            EXPECT_EQ(int64_t(read.Rows.size()), c.Rows) << c.Name;
            EXPECT_EQ(read.Summary.SkippedLines, c.Skipped) << c.Name;
            EXPECT_EQ(read.Summary.FirstSkippedLine, c.FirstSkipped) << c.Name;
        }
    }
}

TEST(FillsFileReader, OtherFilesAreNoFillsFile)
{
    const QByteArray r0 = LineOf(SomeRows(1)[0].Fill, u"");
    struct Case
    {
        const char* Name;
        QByteArray Bytes;
        const char* Error;
    };
    const Case cases[] = {
        {"empty", "", "The file \"fills.csv\" is empty; a fills file holds at least its header line."},
        {"the log's header", "TIME,CONTAINER NUMBER,WEIGHT,WEIGHT TARED,TARE,WEIGHT LIMIT,ACTION,FILL STATUS,"
                             "DURATION,HOLD\n" + r0,
         "The file \"fills.csv\" is not a fills file of this program: its first line is not the fills file's "
         "header (CONTAINER NUMBER,START,END,KIND,TARGET,NET WEIGHT,DEVIATION,RESULT,DURATION,SETTLED,HOLD,BATCH)."},
        {"rows without a header", r0 + r0, nullptr},
        {"a header with one more column", FillsCsv::HeaderLine() + ",X\n" + r0, nullptr},
    };
    for (const Case& c : cases) {
        const ReadResult read = ReadBytes(c.Bytes, 5);
        EXPECT_FALSE(read.Summary.Error.isEmpty()) << c.Name;
        if (c.Error) {
            EXPECT_EQ(read.Summary.Error.toStdString(), c.Error) << c.Name;
        }
        EXPECT_TRUE(read.Rows.empty()) << c.Name;
        EXPECT_EQ(read.Summary.Rows, 0) << c.Name;
    }
}

TEST(FillsFileReader, ReadsARealFileAndNamesOneItCannotOpen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<FillsCsv::Row> rows = SomeRows(3000);
    const QString name = dir.filePath(QStringLiteral("2026-12-16-08-00-00-gr-fills.csv"));
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(FileOf(rows));
    file.close();

    std::vector<FillsCsv::Row> read;
    const auto take = [&read](const FillsCsv::Row& row) { read.push_back(row); };
    const FillsFileReader::Summary summary = FillsFileReader::Read(name, take);
    EXPECT_TRUE(summary.Error.isEmpty());
    EXPECT_EQ(summary.Rows, 3000);
    EXPECT_EQ(read, rows);

    const QString missing = dir.filePath(QStringLiteral("missing.csv"));
    EXPECT_EQ(FillsFileReader::Read(missing, take).Error,
              QStringLiteral("Cannot open \"%1\": No such file or directory.").arg(missing));
    EXPECT_EQ(FillsFileReader::Read(dir.path(), take).Error,
              QStringLiteral("Cannot open \"%1\": it is a folder.").arg(dir.path()));
    EXPECT_EQ(read.size(), 3000u);
}
