// The fill recorder over real files in a temporary directory: fills found in a scripted record
// stream, their batch and tolerance, the fills file beside the log file of each fill's end row, and
// saves that fail.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "model/MachineProtocol.h"
#include "model/StatusRecord.h"
#include "persistence/CsvLog.h"
#include "persistence/FillsCsv.h"
#include "session/FillRecorder.h"
#include "session/LinkOptions.h"
#include "session/RegisteredFill.h"

namespace {

using namespace MachineProtocol;

constexpr int32_t Tare = 100;
const QString ConnectStamp = QStringLiteral("2024-03-09-23-58-30");
const QDateTime ConnectTime(QDate(2024, 3, 9), QTime(23, 58, 30));

// One record of the stream: its steady time, its fill state, container and net weight.
struct Step
{
    qint64 Msecs;
    int32_t Status;
    int64_t Container;
    int32_t Net;
};

StatusRecord RecordOf(const Step& s)
{
    StatusRecord r;
    r.ContainerNumber = s.Container;
    r.Tare = Tare;
    r.Weight = Tare + s.Net;
    r.WeightLimit = 500;
    r.FillStatus = s.Status;
    r.AutoFill = IsFillRunning(FillStatusOf(s.Status).value_or(FillStatus::Stopped));
    r.Duration = s.Msecs / 1000;
    return r;
}

constexpr int32_t Started = 1;
constexpr int32_t Filling = 2;
constexpr int32_t StopAuto = 4;

// An automatic fill of container c from t: it stops at t + 1000 and the scale shows net from there;
// it settles at t + 2000.
std::vector<Step> AutoFill(int64_t c, qint64 t, int32_t net)
{
    std::vector<Step> steps = {{t, Started, c, 0}, {t + 500, Filling, c, 300}};
    for (int i = 0; i <= 10; ++i)
        steps.push_back({t + 1000 + 100 * i, StopAuto, c, net});
    return steps;
}

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts)
{
    std::vector<Step> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The wall time of a record: the connect time plus its steady time, set back an hour (as at the end
// of summer time) from wallBackAt on.
LocalTime WallOf(qint64 msecs, qint64 wallBackAt)
{
    const QDateTime wall = ConnectTime.addMSecs(msecs - (msecs >= wallBackAt ? 3600 * 1000 : 0));
    return {wall.date(), wall.time()};
}

QByteArrayList FileLines(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArrayList lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

// What happens between two records of a case.
struct Event
{
    size_t Before; // the step it comes before (the count of steps: after the last)
    enum class What
    {
        Batch,
        Tolerance,
        Finish,
        SavesFail,
        SavesSucceed
    } Kind;
    QString Batch = {};
    std::optional<FillTolerance> Tolerance = std::nullopt;
};

// A fill the case expects, in order: its container, where it was given out (the step, or the count
// of steps for a Finish), whether it ended unfinished, its batch, result and the stamp of the file.
struct Expected
{
    int64_t Container;
    size_t At;
    bool Unfinished;
    QString Batch;
    FillResult Result;
    QString FileStamp;
};

struct RecorderCase
{
    const char* Name;
    std::vector<Step> Steps;
    std::vector<Event> Events;
    std::vector<Expected> Fills;
    bool Daily = false;
    qint64 WallBackAt = INT64_MAX;
};

void PrintTo(const RecorderCase& c, std::ostream* os)
{
    *os << c.Name;
}

// The stamp of the day after the connect day's file.
const QString NextDay = QStringLiteral("2024-03-10-00-00-00");

std::vector<RecorderCase> Cases()
{
    using W = Event::What;
    const std::vector<Step> three = Join({AutoFill(1, 0, 500), AutoFill(2, 3000, 503), AutoFill(3, 6000, 490)});
    return {
        {"WrittenAsTheyCome", three, {},
         {{1, 12, false, {}, FillResult::None, ConnectStamp},
          {2, 25, false, {}, FillResult::None, ConnectStamp},
          {3, 38, false, {}, FillResult::None, ConnectStamp}}},
        // The batch and the tolerance count for the fills given out after they were set.
        {"BatchAndToleranceChangeMidConnection", three,
         {{14, W::Batch, QStringLiteral("Lot, 2\n")}, {14, W::Tolerance, {}, FillTolerance{5, 2}},
          {30, W::Batch, QStringLiteral("Lot 3")}, {30, W::Tolerance, {}, std::nullopt}},
         {{1, 12, false, {}, FillResult::None, ConnectStamp},
          {2, 25, false, QStringLiteral("Lot, 2\n"), FillResult::Over, ConnectStamp},
          {3, 38, false, QStringLiteral("Lot 3"), FillResult::None, ConnectStamp}}},
        // A full disk for the second and third fills: they wait, then go in one save, in order.
        {"HeldThroughFailedSavesThenWrittenOnce", three,
         {{20, W::SavesFail}, {39, W::SavesSucceed}},
         {{1, 12, false, {}, FillResult::None, ConnectStamp},
          {2, 25, false, {}, FillResult::None, ConnectStamp},
          {3, 38, false, {}, FillResult::None, ConnectStamp}}},
        // The connection ends (or the device goes) while the second container fills: that fill is
        // given out unfinished, and the same container filling on afterwards is a fill of its own.
        {"UnfinishedAtTheEndAndAfreshAfterIt",
         Join({AutoFill(1, 0, 500), {{3000, Started, 2, 0}, {3500, Filling, 2, 200}},
               {{5000, Filling, 2, 250}, {5500, Filling, 2, 300}}, AutoFill(3, 8000, 500)}),
         {{15, W::Finish}, {30, W::Finish}},
         {{1, 12, false, {}, FillResult::None, ConnectStamp},
          {2, 15, true, {}, FillResult::None, ConnectStamp},
          {2, 17, true, {}, FillResult::None, ConnectStamp},
          {3, 29, false, {}, FillResult::None, ConnectStamp}}},
        // With a new file each day, a fill goes beside the log file of its end row's day: the second
        // starts before midnight and ends after it.
        {"DailySplitByTheEndRow", Join({AutoFill(1, 0, 500), AutoFill(2, 89000, 500), AutoFill(3, 95000, 500)}), {},
         {{1, 12, false, {}, FillResult::None, ConnectStamp},
          {2, 25, false, {}, FillResult::None, NextDay},
          {3, 38, false, {}, FillResult::None, NextDay}},
         true},
        // A wall clock set back an hour while the scale settles holds nothing back; the fill goes to
        // the file of its end row's day.
        {"WallClockSetBackDoesNotStallSettling", Join({AutoFill(1, 88000, 500)}), {},
         {{1, 12, false, {}, FillResult::None, ConnectStamp}}, true, 89500},
    };
}

class FillRecorderTable : public testing::TestWithParam<RecorderCase>
{
};

TEST_P(FillRecorderTable, WritesEachFillOnceInOrderBesideItsLogFile)
{
    const RecorderCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FillRecorder recorder(QStringLiteral("gr"));
    bool savesFail = false;
    int failedSaves = 0;
    recorder.AppendFills = [&](const QString& fileName, const QByteArray& header, const QByteArray& lines,
                               DiskSync* sync) -> std::optional<CsvLog::Error> {
        if (savesFail) {
            ++failedSaves;
            return CsvLog::Error{28, QStringLiteral("Cannot write \"%1\": No space left on device").arg(fileName)};
        }
        return CsvLog::AppendLines(fileName, header, lines, sync);
    };
    LinkOptions options;
    options.Logging = true;
    options.NewFileAtMidnight = c.Daily;
    recorder.Start(options, ConnectStamp);

    std::vector<std::pair<size_t, RegisteredFill>> fills;
    // What each file must hold once each save has ended, the fills written so far.
    const auto take = [&](size_t at, const std::optional<RegisteredFill>& fill) {
        if (fill)
            fills.emplace_back(at, *fill);
        recorder.Save(dir.path(), nullptr);
    };
    for (size_t i = 0; i <= c.Steps.size(); ++i) {
        for (const Event& e : c.Events) {
            if (e.Before != i)
                continue;
            switch (e.Kind) {
            case Event::What::Batch:
                recorder.SetBatch(e.Batch);
                break;
            case Event::What::Tolerance:
                recorder.SetTolerance(e.Tolerance);
                break;
            case Event::What::Finish:
                take(i, recorder.Finish());
                break;
            case Event::What::SavesFail:
                savesFail = true;
                break;
            case Event::What::SavesSucceed:
                savesFail = false;
                take(i, std::nullopt);
                break;
            }
        }
        if (i < c.Steps.size()) {
            const Step& s = c.Steps[i];
            take(i, recorder.Add(RecordOf(s), s.Msecs, WallOf(s.Msecs, c.WallBackAt), false));
        }
    }
    take(c.Steps.size(), recorder.Finish());

    ASSERT_EQ(fills.size(), c.Fills.size());
    std::map<QString, QByteArrayList> expectedFiles;
    for (size_t i = 0; i < fills.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "fill " << i);
        const auto& [at, fill] = fills[i];
        const Expected& e = c.Fills[i];
        EXPECT_EQ(fill.Fill.ContainerNumber, e.Container);
        EXPECT_EQ(at, e.At);
        EXPECT_EQ(fill.Fill.Unfinished, e.Unfinished);
        EXPECT_EQ(fill.Batch, e.Batch);
        EXPECT_EQ(fill.Fill.Result, e.Result);
        // The wall times are those of the fill's first and last records.
        EXPECT_EQ(fill.Start, WallOf(fill.Fill.StartMsecs, c.WallBackAt));
        EXPECT_EQ(fill.End, WallOf(fill.Fill.EndMsecs, c.WallBackAt));
        QByteArrayList& lines = expectedFiles[e.FileStamp];
        if (lines.isEmpty())
            lines.push_back(FillsCsv::HeaderLine());
        lines.push_back(FillsCsv::Line(fill.Fill, fill.Start, fill.End, fill.Batch).chopped(1));
    }
    EXPECT_EQ(recorder.HeldCount(), 0U);
    QStringList expectedNames;
    for (const auto& [stamp, lines] : expectedFiles) {
        const QString name = stamp + QStringLiteral("-gr-fills.csv");
        expectedNames << name;
        EXPECT_EQ(FileLines(dir.filePath(name)), lines) << name.toStdString();
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), expectedNames);
    const bool savesFailed = std::any_of(c.Events.begin(), c.Events.end(),
                                         [](const Event& e) { return e.Kind == Event::What::SavesFail; });
    EXPECT_EQ(failedSaves > 1, savesFailed) << "held fills are tried again with each save while saves fail";
}

INSTANTIATE_TEST_SUITE_P(Streams, FillRecorderTable, testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(FillRecorder, FillsWithoutLoggingAreToldButNotKept)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FillRecorder recorder(QStringLiteral("gr"));
    LinkOptions options;
    options.Logging = false;
    options.Batch = QStringLiteral("B");
    recorder.Start(options, ConnectStamp);
    std::vector<RegisteredFill> fills;
    for (const Step& s : AutoFill(1, 0, 500))
        if (auto fill = recorder.Add(RecordOf(s), s.Msecs, WallOf(s.Msecs, INT64_MAX), true))
            fills.push_back(*fill);
    ASSERT_EQ(fills.size(), 1U);
    EXPECT_TRUE(fills[0].Fill.Held);
    EXPECT_EQ(fills[0].Batch, QStringLiteral("B"));
    EXPECT_EQ(recorder.HeldCount(), 0U);
    EXPECT_FALSE(recorder.Save(dir.path(), nullptr));
    EXPECT_TRUE(QDir(dir.path()).isEmpty()) << "no fills file without logging";
}

TEST(FillRecorder, ConnectionWithoutFillsMakesNoFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FillRecorder recorder(QStringLiteral("dg"));
    LinkOptions options;
    recorder.Start(options, ConnectStamp);
    for (qint64 t = 0; t < 3000; t += 100)
        EXPECT_FALSE(recorder.Add(RecordOf({t, 0, 1, 500}), t, WallOf(t, INT64_MAX), false));
    EXPECT_FALSE(recorder.Finish());
    EXPECT_FALSE(recorder.Save(dir.path(), nullptr));
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST(FillRecorder, RealWriteThatFailsLeavesTheFileAsItWasAndKeepsTheFills)
{
    // A directory that is gone: the save fails for real and keeps every held fill, in order, for
    // the save into the directory once it is back.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString output = dir.filePath(QStringLiteral("out"));
    FillRecorder recorder(QStringLiteral("gr"));
    LinkOptions options;
    recorder.Start(options, ConnectStamp);
    std::vector<RegisteredFill> fills;
    for (const Step& s : Join({AutoFill(1, 0, 500), AutoFill(2, 3000, 501)})) {
        if (auto fill = recorder.Add(RecordOf(s), s.Msecs, WallOf(s.Msecs, INT64_MAX), false)) {
            fills.push_back(*fill);
            const std::optional<CsvLog::Error> error = recorder.Save(output, nullptr);
            ASSERT_TRUE(error);
            EXPECT_TRUE(error->Message.contains(output)) << error->Message.toStdString();
        }
    }
    ASSERT_EQ(fills.size(), 2U);
    EXPECT_EQ(recorder.HeldCount(), 2U);
    ASSERT_TRUE(QDir().mkpath(output));
    EXPECT_FALSE(recorder.Save(output, nullptr));
    EXPECT_EQ(recorder.HeldCount(), 0U);
    QByteArrayList expected = {FillsCsv::HeaderLine()};
    for (const RegisteredFill& f : fills)
        expected.push_back(FillsCsv::Line(f.Fill, f.Start, f.End, f.Batch).chopped(1));
    EXPECT_EQ(FileLines(output + u'/' + ConnectStamp + QStringLiteral("-gr-fills.csv")), expected);
}

} // namespace
