#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "model/AverageQuantity.h"
#include "model/FillStatistics.h"
#include "persistence/CsvLogReader.h"
#include "persistence/FillsCsv.h"

namespace {

struct Outcome
{
    int Status = -1;
    QByteArray Out;
    QByteArray Err;
};

Outcome Report(const QStringList& arguments, const QString& workDir = QString())
{
    QProcess process;
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.start(QStringLiteral(POURVEX_REPORT), arguments);
    Outcome run;
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.Status = process.exitCode();
    run.Out = process.readAllStandardOutput();
    run.Err = process.readAllStandardError();
    return run;
}

int64_t Ms(int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute, second), QTimeZone::utc()).toMSecsSinceEpoch();
}

// A day of fills: one every 30 s from 08:00 on, batch "A" before noon and "B" after, a few aborted
// and unfinished ones, net weights spread around the target.
std::vector<FillsCsv::Row> DayOfFills(int day, int count, int32_t target, int spread, int low = 0)
{
    std::vector<FillsCsv::Row> rows;
    for (int i = 0; i < count; ++i) {
        Fill fill;
        fill.ContainerNumber = i + 1;
        fill.StartMsecs = Ms(day, 8, 0) + int64_t(i) * 30'000;
        fill.EndMsecs = fill.StartMsecs + 20'000;
        fill.Kind = i % 4 == 0 ? FillKind::Manual : FillKind::Auto;
        if (i % 37 == 5)
            fill.Kind = FillKind::AutoAborted;
        fill.Unfinished = i % 53 == 7;
        fill.Target = target;
        fill.NetWeight = target + (i * 7919) % (2 * spread + 1) - spread + low;
        fill.Deviation = fill.NetWeight - fill.Target;
        fill.Duration = 20'000;
        fill.Settled = !fill.Unfinished && i % 11 != 3;
        fill.Held = i % 13 == 0;
        if (!fill.Unfinished)
            fill.Result = fill.Deviation < -5  ? FillResult::Under
                          : fill.Deviation > 5 ? FillResult::Over
                                               : FillResult::In;
        rows.push_back({fill, fill.StartMsecs < Ms(day, 12, 0) ? QStringLiteral("A") : QStringLiteral("B")});
    }
    return rows;
}

void WriteFills(const QString& fileName, const std::vector<FillsCsv::Row>& rows)
{
    QDir().mkpath(QFileInfo(fileName).path());
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(FillsCsv::HeaderLine() + '\n');
    for (const FillsCsv::Row& row : rows)
        file.write(FillsCsv::Line(row.Fill, CsvLogReader::WallClock(row.Fill.StartMsecs),
                                  CsvLogReader::WallClock(row.Fill.EndMsecs), row.Batch));
}

QJsonObject JsonOf(const Outcome& run)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(run.Out, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << run.Out.toStdString();
    return document.object();
}

class ReportProgram : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        Day1 = DayOfFills(16, 1200, 500, 8);
        Day2 = DayOfFills(17, 800, 500, 8);
        Logger = Dir.filePath(QStringLiteral("2026-12-16-08-00-00-gr-fills.csv"));
        Collected = Dir.filePath(QStringLiteral("line-3/2026-12-17-fills.csv"));
        WriteFills(Logger, Day1);
        WriteFills(Collected, Day2);
    }

    QTemporaryDir Dir;
    std::vector<FillsCsv::Row> Day1;
    std::vector<FillsCsv::Row> Day2;
    QString Logger;
    QString Collected;
};

} // namespace

// Each selection's JSON against the figures FillStatistics and AverageQuantity give for the same
// fills.
TEST_F(ReportProgram, JsonHoldsTheFiguresOfTheSelectedFills)
{
    struct Case
    {
        const char* Name;
        QStringList Options;
        std::function<bool(const FillsCsv::Row&)> Selects;
        int64_t Nominal;
    };
    const Case cases[] = {
        {"all", {}, [](const FillsCsv::Row&) { return true; }, 500},
        {"one batch",
         {QStringLiteral("--batch"), QStringLiteral("B")},
         [](const FillsCsv::Row& r) { return r.Batch == QStringLiteral("B"); },
         500},
        {"one day",
         {QStringLiteral("--from"), QStringLiteral("2026-12-17"), QStringLiteral("--to=2026-12-17")},
         [](const FillsCsv::Row& r) { return r.Fill.StartMsecs >= Ms(17, 0, 0); },
         500},
        {"a period, both ends included",
         {QStringLiteral("--from"), QStringLiteral("2026-12-16 09:00:00.000"), QStringLiteral("--to"),
          QStringLiteral("2026-12-16 10:00")},
         [](const FillsCsv::Row& r) {
             return r.Fill.StartMsecs >= Ms(16, 9, 0) && r.Fill.StartMsecs < Ms(16, 10, 1);
         },
         500},
        {"another nominal",
         {QStringLiteral("--nominal"), QStringLiteral("505")},
         [](const FillsCsv::Row&) { return true; },
         505},
    };
    for (const Case& c : cases) {
        FillStatistics stats(0);
        AverageQuantity check(c.Nominal, WeightUnit::Gram);
        for (const auto* day : {&Day1, &Day2}) {
            for (const FillsCsv::Row& row : *day) {
                if (!c.Selects(row))
                    continue;
                const int64_t before = stats.Count();
                stats.Add(row.Fill);
                if (stats.Count() > before)
                    check.Add(row.Fill.NetWeight);
            }
        }
        const QuantityVerdict verdict = check.Verdict();
        const Outcome run = Report(QStringList{QStringLiteral("--json"), Logger, Collected} << c.Options);
        const int expectedStatus = verdict.Outcome == QuantityOutcome::Pass   ? 0
                                   : verdict.Outcome == QuantityOutcome::Fail ? 1
                                                                              : 3;
        ASSERT_EQ(run.Status, expectedStatus) << c.Name << ": " << run.Err.toStdString();
        const QJsonObject json = JsonOf(run);
        ASSERT_GT(stats.Count(), 1) << c.Name;
        EXPECT_EQ(json[u"fills"].toInteger(), stats.Count()) << c.Name;
        EXPECT_EQ(json[u"aborted"].toInteger(), stats.AbortedCount()) << c.Name;
        EXPECT_EQ(json[u"unfinished"].toInteger(), stats.UnfinishedCount()) << c.Name;
        EXPECT_EQ(json[u"notSettled"].toInteger(), stats.NotSettledCount()) << c.Name;
        EXPECT_DOUBLE_EQ(json[u"mean"].toDouble(), *stats.Mean()) << c.Name;
        EXPECT_DOUBLE_EQ(json[u"stdDev"].toDouble(), *stats.StandardDeviation()) << c.Name;
        EXPECT_EQ(json[u"min"].toInteger(), *stats.Min()) << c.Name;
        EXPECT_EQ(json[u"max"].toInteger(), *stats.Max()) << c.Name;
        EXPECT_EQ(json[u"under"].toInteger(), stats.UnderCount()) << c.Name;
        EXPECT_EQ(json[u"over"].toInteger(), stats.OverCount()) << c.Name;
        EXPECT_EQ(json[u"nominal"].toInteger(), c.Nominal) << c.Name;
        ASSERT_TRUE(verdict.Limits) << c.Name;
        EXPECT_DOUBLE_EQ(json[u"tne"].toDouble(), double(verdict.Limits->Tne) / 10) << c.Name;
        EXPECT_DOUBLE_EQ(json[u"t1"].toDouble(), double(verdict.Limits->T1) / 10) << c.Name;
        EXPECT_DOUBLE_EQ(json[u"t2"].toDouble(), double(verdict.Limits->T2) / 10) << c.Name;
        EXPECT_EQ(json[u"belowT1"].toInteger(), verdict.BelowT1) << c.Name;
        EXPECT_EQ(json[u"belowT2"].toInteger(), verdict.BelowT2) << c.Name;
        EXPECT_EQ(json[u"verdict"].toString(), verdict.Outcome == QuantityOutcome::Pass ? u"pass" : u"fail")
            << c.Name;
        EXPECT_EQ(json[u"unit"].toString(), u"gr") << c.Name;
        EXPECT_EQ(json[u"machines"].toArray(), QJsonArray{QStringLiteral("line-3")}) << c.Name;
    }
}

TEST_F(ReportProgram, TextNamesTheFiguresAndTheVerdict)
{
    const Outcome run = Report({Logger, QStringLiteral("--batch"), QStringLiteral("A")});
    ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
    const QString text = QString::fromUtf8(run.Out);
    FillStatistics stats(0);
    for (const FillsCsv::Row& row : Day1) {
        if (row.Batch == QStringLiteral("A"))
            stats.Add(row.Fill);
    }
    EXPECT_TRUE(text.contains(QStringLiteral("Batch:          A\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Period:         2026-12-16 08:00:00 to 11:59:30\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Fills:          %1 ended normally").arg(stats.Count())));
    EXPECT_TRUE(text.contains(QStringLiteral("Mean:           %1 gr\n").arg(*stats.Mean(), 0, 'f', 2)));
    EXPECT_TRUE(text.contains(QStringLiteral("Nominal:        500 gr\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("T1:             485.0 gr\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("Verdict:        pass\n"))) << text.toStdString();
}

TEST_F(ReportProgram, VerdictsGiveTheirExitStatus)
{
    struct Case
    {
        const char* Name;
        std::vector<FillsCsv::Row> Rows;
        QString FileName;
        QStringList Options;
        int Status;
        QString Verdict;
        const char* Message; // on standard error
    };
    // 500 g with fills 20 g short: below T1 (485 g) and, at 60 g short, below T2 (470 g).
    std::vector<FillsCsv::Row> underT2 = DayOfFills(16, 100, 500, 2);
    underT2[10].Fill.NetWeight = 440;
    // 5000 dg: T1 is 4850 dg; read as 5000 g, T1 would be 4925 g and these three fills below it.
    std::vector<FillsCsv::Row> decigrams = DayOfFills(16, 100, 5000, 140, 20);
    for (const int i : {10, 20, 30})
        decigrams[size_t(i)].Fill.NetWeight = 4900;
    const Case cases[] = {
        {"mean short",
         DayOfFills(16, 100, 500, 2, -3),
         QStringLiteral("a-fills.csv"),
         {},
         1,
         QStringLiteral("fail"),
         nullptr},
        {"one below T2", underT2, QStringLiteral("b-fills.csv"), {}, 1, QStringLiteral("fail"), nullptr},
        {"decigrams from the file name",
         decigrams,
         QStringLiteral("2026-12-16-08-00-00-dg-fills.csv"),
         {},
         0,
         QStringLiteral("pass"),
         nullptr},
        {"outside the rules' range",
         DayOfFills(16, 100, 3, 0),
         QStringLiteral("c-fills.csv"),
         {},
         3,
         QString(),
         "no verdict: the nominal quantity 3 gr lies outside the rules' range, 5 g to 10 kg"},
        {"an empty selection",
         DayOfFills(16, 100, 500, 2),
         QStringLiteral("d-fills.csv"),
         {QStringLiteral("--batch"), QStringLiteral("Z")},
         3,
         QString(),
         "no fills in the files match the selection"},
    };
    for (const Case& c : cases) {
        const QString file = Dir.filePath(c.FileName);
        WriteFills(file, c.Rows);
        const Outcome run = Report(QStringList{QStringLiteral("--json"), file} << c.Options);
        EXPECT_EQ(run.Status, c.Status) << c.Name << ": " << run.Err.toStdString();
        const QJsonObject json = JsonOf(run);
        if (c.Verdict.isEmpty()) {
            EXPECT_TRUE(json[u"verdict"].isNull()) << c.Name;
        } else {
            EXPECT_EQ(json[u"verdict"].toString(), c.Verdict) << c.Name;
        }
        if (c.Message) {
            EXPECT_TRUE(run.Err.contains(c.Message)) << c.Name << ": " << run.Err.toStdString();
        }
    }
}

TEST_F(ReportProgram, OptionAndFileErrorsAreTold)
{
    WriteFills(Dir.filePath(QStringLiteral("2026-12-16-08-00-00-dg-fills.csv")), DayOfFills(16, 10, 5000, 3));
    std::vector<FillsCsv::Row> mixed = DayOfFills(16, 10, 500, 3);
    mixed[4].Fill.Target = 480;
    WriteFills(Dir.filePath(QStringLiteral("mixed-fills.csv")), mixed);
    QFile log(Dir.filePath(QStringLiteral("log.csv")));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write(
        "TIME,CONTAINER NUMBER,WEIGHT,WEIGHT TARED,TARE,WEIGHT LIMIT,ACTION,FILL STATUS,DURATION,HOLD\n");
    log.close();
    struct Case
    {
        QStringList Arguments;
        int Status;
        const char* Message;
    };
    const Case cases[] = {
        {{}, 2, "pourvex-report: no fills file given\nTry 'pourvex-report --help'.\n"},
        {{QStringLiteral("--frob"), Logger}, 2, "unknown option '--frob'"},
        {{QStringLiteral("--nominal"), QStringLiteral("5x0"), Logger},
         2,
         "--nominal '5x0' is not a positive whole"},
        {{QStringLiteral("--nominal=-5"), Logger}, 2, "--nominal '-5' is not a positive whole"},
        {{QStringLiteral("--unit"), QStringLiteral("kg"), Logger}, 2, "--unit 'kg' is neither gr nor dg"},
        {{QStringLiteral("--from"), QStringLiteral("16.12.2026"), Logger},
         2,
         "--from '16.12.2026' is neither a time"},
        {{QStringLiteral("--to"), QStringLiteral("2026-02-30"), Logger},
         2,
         "--to '2026-02-30' is neither a time"},
        {{QStringLiteral("--from=2026-12-17"), QStringLiteral("--to=2026-12-16"), Logger},
         2,
         "--to lies before --from"},
        {{Logger, QStringLiteral("--batch")}, 2, "--batch needs a value"},
        {{QStringLiteral("--json=yes"), Logger}, 2, "--json takes no value"},
        {{Logger, Dir.filePath(QStringLiteral("2026-12-16-08-00-00-dg-fills.csv"))},
         2,
         "the files' names give different units (gr, dg): give --unit"},
        {{Dir.filePath(QStringLiteral("mixed-fills.csv"))},
         2,
         "the fills have different targets (480 to 500 gr): give --nominal"},
        {{Dir.filePath(QStringLiteral("missing-fills.csv"))}, 4, "Cannot open \""},
        {{Logger, Dir.path()}, 4, "it is a folder"},
        {{Dir.filePath(QStringLiteral("log.csv"))}, 4, "is not a fills file of this program"},
    };
    for (const Case& c : cases) {
        const Outcome run = Report(c.Arguments);
        const std::string name = c.Arguments.join(u' ').toStdString();
        EXPECT_EQ(run.Status, c.Status) << name << ": " << run.Err.toStdString();
        EXPECT_TRUE(run.Out.isEmpty()) << name;
        EXPECT_TRUE(run.Err.contains(c.Message)) << name << ": " << run.Err.toStdString();
    }
    // Given the unit and the nominal quantity, the same files make a report.
    const Outcome run =
        Report({QStringLiteral("--nominal=500"), Dir.filePath(QStringLiteral("mixed-fills.csv"))});
    EXPECT_EQ(run.Status, 0) << run.Err.toStdString();
}

TEST_F(ReportProgram, DamagedLinesArePassedOverAndNamed)
{
    QFile file(Logger);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("garbage\n");
    file.write(FillsCsv::Line(Day1[0].Fill, CsvLogReader::WallClock(Day1[0].Fill.StartMsecs),
                              CsvLogReader::WallClock(Day1[0].Fill.EndMsecs), u"A")
                   .chopped(3)); // cut, without its LF
    file.close();
    const Outcome run = Report({QStringLiteral("--json"), Logger});
    EXPECT_EQ(run.Status, 0) << run.Err.toStdString();
    EXPECT_EQ(JsonOf(run)[u"skippedLines"].toInteger(), 2);
    EXPECT_TRUE(
        run.Err.contains(QStringLiteral("2 damaged line(s) passed over in \"%1\", the first one line %2")
                             .arg(Logger)
                             .arg(Day1.size() + 2)
                             .toUtf8()))
        << run.Err.toStdString();
}

TEST_F(ReportProgram, PdfHoldsTheReportOnTwoPages)
{
    const QString pdf = Dir.filePath(QStringLiteral("report.pdf"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without a display and without a platform named: the report picks the offscreen one itself.
    QProcess process;
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(POURVEX_REPORT), {QStringLiteral("--pdf"), pdf, Collected});
    ASSERT_TRUE(process.waitForFinished(60'000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    ASSERT_TRUE(info.waitForFinished(30'000));
    EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput())
                    .contains(QRegularExpression(QStringLiteral("Pages: +2\n"))));
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30'000));
    const QString words = QString::fromUtf8(text.readAllStandardOutput()).simplified();
    FillStatistics stats(0);
    for (const FillsCsv::Row& row : Day2)
        stats.Add(row.Fill);
    for (const QString& expected :
         {QStringLiteral("Fills report"), QStringLiteral("Machine line-3"), QStringLiteral("Batch all: A, B"),
          QStringLiteral("Period 2026-12-17 08:00:00 to 14:39:30"),
          QStringLiteral("Mean %1 gr").arg(*stats.Mean(), 0, 'f', 2), QStringLiteral("T1 485.0 gr"),
          QStringLiteral("the mean is at least the nominal quantity: met"), QStringLiteral("Verdict: pass"),
          QStringLiteral("Net weight by fill (%1 fills)").arg(stats.Count()),
          QStringLiteral("Histogram of the net weights"), QStringLiteral("nominal"), QStringLiteral("T2")})
        EXPECT_TRUE(words.contains(expected)) << expected.toStdString() << " in: " << words.toStdString();
}

TEST_F(ReportProgram, FailedPdfWriteLeavesNoFile)
{
    const QString pdf = Dir.filePath(QStringLiteral("no-such-dir/report.pdf"));
    const Outcome run = Report({QStringLiteral("--pdf"), pdf, Logger});
    EXPECT_EQ(run.Status, 4);
    EXPECT_TRUE(run.Err.contains(QStringLiteral("Cannot write \"%1\"").arg(pdf).toUtf8()))
        << run.Err.toStdString();
    EXPECT_FALSE(QFile::exists(pdf));
    EXPECT_TRUE(QDir(Dir.path()).entryList({QStringLiteral("*.pdf*")}, QDir::Files).isEmpty());
}

TEST(ReportProgramLine, HelpAndVersion)
{
    const Outcome version = Report({QStringLiteral("--version")});
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(version.Out, QByteArray("pourvex-report " POURVEX_VERSION_TEXT "\n"));
    const Outcome help = Report({QStringLiteral("--help")});
    EXPECT_EQ(help.Status, 0);
    for (const char* option :
         {"--batch", "--from", "--to", "--nominal", "--unit", "--json", "--pdf", "Exit status"})
        EXPECT_TRUE(help.Out.contains(option)) << option;
}
