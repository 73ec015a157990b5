#include "collect/CollectorStore.h"

#include <functional>
#include <set>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "model/LogRow.h"
#include "persistence/FillsCsv.h"
#include "publish/RecordMessage.h"
#include "tests/support/RecordText.h"

namespace {

RecordMessage::ParsedRecord Record(const QString& run, uint64_t seq, const QDate& date = QDate(2026, 12, 18),
                                   bool hold = false)
{
    RecordMessage::ParsedRecord parsed;
    parsed.Run = run;
    parsed.Seq = seq;
    parsed.Time = LocalTime{date, QTime(23, 59, 58).addMSecs(int(seq))};
    parsed.Record = ReadyRecord(int64_t(seq));
    parsed.Hold = hold;
    return parsed;
}

QByteArray Joined(const std::array<QString, LogRow::ColumnCount>& fields)
{
    return QStringList(fields.begin(), fields.end()).join(u',').toLatin1();
}

QByteArray Line(const RecordMessage::ParsedRecord& r)
{
    return Joined(LogRow::Build(r.Record, r.Hold, r.Time));
}

QByteArray Header()
{
    return Joined(LogRow::ColumnCaptions());
}

// A fill of the run that ends on endDate, a few seconds after it started.
RecordMessage::ParsedFill FillOf(const QString& run, uint64_t seq, const QDate& endDate = QDate(2026, 12, 18))
{
    RecordMessage::ParsedFill parsed;
    parsed.Run = run;
    parsed.Seq = seq;
    parsed.Fill.ContainerNumber = int64_t(seq);
    parsed.Fill.Kind = FillKind::Auto;
    parsed.Fill.Target = 500;
    parsed.Fill.NetWeight = 500 + int64_t(seq % 5);
    parsed.Fill.Deviation = parsed.Fill.NetWeight - parsed.Fill.Target;
    parsed.Fill.Settled = true;
    parsed.Fill.Result = FillResult::In;
    parsed.Start = LocalTime{endDate, QTime(10, 0, 0).addMSecs(int(seq))};
    parsed.End = LocalTime{endDate, QTime(10, 0, 3).addMSecs(int(seq))};
    parsed.Batch = QStringLiteral("Lot 3, \"B\"");
    return parsed;
}

QByteArray FillLine(const RecordMessage::ParsedFill& f)
{
    return FillsCsv::Line(f.Fill, f.Start, f.End, f.Batch);
}

QByteArray FillsHeader()
{
    return FillsCsv::HeaderLine() + '\n';
}

QByteArray FileText(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

class CollectorStoreTest : public testing::Test
{
protected:
    QTemporaryDir Output;
    QString Errors;
    std::unique_ptr<CollectorStore> Store = NewStore();

    std::unique_ptr<CollectorStore> NewStore()
    {
        return std::make_unique<CollectorStore>(Output.path(), [this](const QString& error) { Errors += error; });
    }
    // Writes what is due now (or at the time given); true when nothing failed.
    bool Flush(CollectorStore::Clock::time_point at = CollectorStore::Clock::now())
    {
        return Store->Flush(at).Failed.empty();
    }
    // A flush once rows behind a gap in their series have waited for it as long as they do.
    static CollectorStore::Clock::time_point AfterTheGapWait()
    {
        return CollectorStore::Clock::now() + CollectorStore::GapWait;
    }
    QString FileOf(const QString& machine, const QString& date) const
    {
        return Output.filePath(machine + u'/' + date + QStringLiteral(".csv"));
    }
    QString FillsFileOf(const QString& machine, const QString& date) const
    {
        return Output.filePath(machine + u'/' + date + QStringLiteral("-fills.csv"));
    }
};

TEST_F(CollectorStoreTest, FillsGoToTheMachinesFillsFileOfTheirEndsDate)
{
    const auto r1 = Record("run-a", 1, QDate(2026, 12, 18));
    const auto f1 = FillOf("run-a", 1, QDate(2026, 12, 18));
    auto f2 = FillOf("run-a", 2, QDate(2026, 12, 19));
    f2.Start = LocalTime{QDate(2026, 12, 18), QTime(23, 59, 59)}; // ends past midnight
    f2.Fill.Unfinished = true;
    const auto r2 = Record("run-a", 2, QDate(2026, 12, 18));
    const auto g1 = FillOf("run-b", 1, QDate(2026, 12, 18));
    EXPECT_EQ(Store->Take("line-1", r1), CollectorStore::Outcome::Taken);
    EXPECT_EQ(Store->TakeFill("line-1", f1), CollectorStore::Outcome::Taken);
    EXPECT_EQ(Store->TakeFill("line-1", f2), CollectorStore::Outcome::Taken);
    EXPECT_EQ(Store->Take("line-1", r2), CollectorStore::Outcome::Taken);
    EXPECT_EQ(Store->TakeFill("line-2", g1), CollectorStore::Outcome::Taken);
    EXPECT_EQ(Store->Pending(), 5u);
    const CollectorStore::FlushReport report = Store->Flush(CollectorStore::Clock::now());
    EXPECT_TRUE(report.Failed.empty());
    EXPECT_EQ(report.Written, 2u);
    EXPECT_EQ(report.Fills, 3u);
    Store->WaitForDisk();
    EXPECT_EQ(Store->Pending(), 0u);

    // The fills file's own format: its header, a line per fill as the logger writes it.
    EXPECT_EQ(FileText(FillsFileOf("line-1", "2026-12-18")), FillsHeader() + FillLine(f1));
    EXPECT_EQ(FileText(FillsFileOf("line-1", "2026-12-19")), FillsHeader() + FillLine(f2));
    EXPECT_EQ(FileText(FillsFileOf("line-2", "2026-12-18")), FillsHeader() + FillLine(g1));
    EXPECT_TRUE(FillLine(f2).contains(",Auto fill unfinished,")) << FillLine(f2).toStdString();
    EXPECT_TRUE(FillLine(f1).endsWith(",Lot 3  \"B\"\n")) << FillLine(f1).toStdString();
    // The records' file holds the records alone.
    EXPECT_EQ(FileText(FileOf("line-1", "2026-12-18")), Header() + '\n' + Line(r1) + '\n' + Line(r2) + '\n');
    EXPECT_FALSE(QFileInfo::exists(FileOf("line-1", "2026-12-19")));

    // A later save appends, without a second header.
    const auto f3 = FillOf("run-a", 3, QDate(2026, 12, 19));
    EXPECT_EQ(Store->TakeFill("line-1", f3), CollectorStore::Outcome::Taken);
    ASSERT_TRUE(Flush());
    EXPECT_EQ(FileText(FillsFileOf("line-1", "2026-12-19")), FillsHeader() + FillLine(f2) + FillLine(f3));
    EXPECT_EQ(Errors, QString());
}

// A run's fills count their own seqs: fill 2 is not record 2, now or after a restart.
TEST_F(CollectorStoreTest, ARunsFillsAreASeriesApartFromItsRecords)
{
    using O = CollectorStore::Outcome;
    for (uint64_t seq : {1, 2, 3})
        EXPECT_EQ(Store->Take("line-1", Record("run-a", seq)), O::Taken);
    ASSERT_TRUE(Flush());
    for (uint64_t seq : {1, 2})
        EXPECT_EQ(Store->TakeFill("line-1", FillOf("run-a", seq)), O::Taken) << seq;
    EXPECT_EQ(Store->TakeFill("line-1", FillOf("run-a", 2)), O::Duplicate);
    ASSERT_TRUE(Flush());
    EXPECT_EQ(Store->TakeFill("line-1", FillOf("run-a", 1)), O::Duplicate);

    Store = NewStore(); // the collector started again
    EXPECT_EQ(Store->TakeFill("line-1", FillOf("run-a", 2)), O::Duplicate);
    EXPECT_EQ(Store->Take("line-1", Record("run-a", 3)), O::Duplicate);
    EXPECT_EQ(Store->TakeFill("line-1", FillOf("run-a", 3)), O::Taken);
    EXPECT_EQ(Store->Take("line-1", Record("run-a", 4)), O::Taken);
    EXPECT_EQ(Store->TakeFill("line-1", FillOf("run-b", 1)), O::Taken);
    ASSERT_TRUE(Flush());
    EXPECT_EQ(FileText(FillsFileOf("line-1", "2026-12-18")),
              FillsHeader() + FillLine(FillOf("run-a", 1)) + FillLine(FillOf("run-a", 2)) +
                  FillLine(FillOf("run-a", 3)) + FillLine(FillOf("run-b", 1)));
}

TEST_F(CollectorStoreTest, RowsGoToTheMachinesFileOfTheirDateInTheLoggersFormat)
{
    const auto a1 = Record("run-a", 1, QDate(2026, 12, 18), true);
    const auto a2 = Record("run-a", 2, QDate(2026, 12, 18));
    const auto a3 = Record("run-a", 3, QDate(2026, 12, 19)); // past midnight
    const auto b1 = Record("run-b", 1, QDate(2026, 12, 18));
    for (const auto* r : {&a1, &a2, &a3})
        EXPECT_EQ(Store->Take("line-1", *r), CollectorStore::Outcome::Taken);
    EXPECT_EQ(Store->Take("line-2", b1), CollectorStore::Outcome::Taken);
    EXPECT_EQ(Store->Pending(), 4u);
    ASSERT_TRUE(Flush());
    Store->WaitForDisk();
    EXPECT_EQ(Store->Pending(), 0u);

    EXPECT_EQ(FileText(FileOf("line-1", "2026-12-18")), Header() + '\n' + Line(a1) + '\n' + Line(a2) + '\n');
    EXPECT_EQ(FileText(FileOf("line-1", "2026-12-19")), Header() + '\n' + Line(a3) + '\n');
    EXPECT_EQ(FileText(FileOf("line-2", "2026-12-18")), Header() + '\n' + Line(b1) + '\n');
    EXPECT_TRUE(Line(a1).endsWith(",true"));
    EXPECT_EQ(Errors, QString());

    // A later save appends, without a second header.
    const auto a4 = Record("run-a", 4, QDate(2026, 12, 19));
    Store->Take("line-1", a4);
    ASSERT_TRUE(Flush());
    EXPECT_EQ(FileText(FileOf("line-1", "2026-12-19")), Header() + '\n' + Line(a3) + '\n' + Line(a4) + '\n');
}

TEST_F(CollectorStoreTest, EachRecordIsWrittenOnceAlsoAfterARestart)
{
    for (uint64_t seq : {1, 2, 3})
        Store->Take("line-1", Record("run-a", seq));
    // Sent again after a lost connection: passed over, waiting or written.
    EXPECT_EQ(Store->Take("line-1", Record("run-a", 2)), CollectorStore::Outcome::Duplicate);
    ASSERT_TRUE(Flush());
    EXPECT_EQ(Store->Take("line-1", Record("run-a", 3)), CollectorStore::Outcome::Duplicate);
    // Another run, or another machine, counts from 1 again.
    EXPECT_EQ(Store->Take("line-1", Record("run-b", 1)), CollectorStore::Outcome::Taken);
    EXPECT_EQ(Store->Take("line-2", Record("run-a", 1)), CollectorStore::Outcome::Taken);
    ASSERT_TRUE(Flush());

    Store = NewStore(); // the collector started again
    EXPECT_EQ(Store->Take("line-1", Record("run-a", 3)), CollectorStore::Outcome::Duplicate);
    EXPECT_EQ(Store->Take("line-1", Record("run-b", 1)), CollectorStore::Outcome::Duplicate);
    EXPECT_EQ(Store->Take("line-2", Record("run-a", 1)), CollectorStore::Outcome::Duplicate);
    EXPECT_EQ(Store->Take("line-1", Record("run-a", 4)), CollectorStore::Outcome::Taken);
    ASSERT_TRUE(Flush());

    QByteArray expected = Header() + '\n';
    for (const auto& r : {Record("run-a", 1), Record("run-a", 2), Record("run-a", 3), Record("run-b", 1),
                          Record("run-a", 4)})
        expected += Line(r) + '\n';
    EXPECT_EQ(FileText(FileOf("line-1", "2026-12-18")), expected);
}

// A collector killed between a block's append to its file and the record of its seqs, or partway
// into the append, or before it: when the records come again, each row is in its file once.
TEST_F(CollectorStoreTest, EachRowIsWrittenOnceOverAKillBetweenItsTwoWrites)
{
    using O = CollectorStore::Outcome;
    enum class Left { Nothing, Part, Whole }; // of the block in its file when the collector died
    const QDate day(2026, 12, 18);
    const QDate nextDay(2026, 12, 19);
    const struct
    {
        const char* Name;
        bool Fills;
        bool NewFile; // the block made its file
        Left InFile;
    } cases[] = {
        {"records, the block in its file", false, false, Left::Whole},
        {"records, part of the block in its file", false, false, Left::Part},
        {"records, none of the block in its file", false, false, Left::Nothing},
        {"records, the block in the file it made", false, true, Left::Whole},
        {"records, part of the block in the file it made", false, true, Left::Part},
        {"fills, the block in its file", true, false, Left::Whole},
        {"fills, part of the block in its file", true, false, Left::Part},
        {"fills, part of the block in the file it made", true, true, Left::Part},
        {"fills, none of the block in the file it made", true, true, Left::Nothing},
    };
    int machine = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString id = QStringLiteral("line-%1").arg(++machine);
        const auto take = [&](uint64_t seq, const QDate& date) {
            return c.Fills ? Store->TakeFill(id, FillOf("run-a", seq, date)) : Store->Take(id, Record("run-a", seq, date));
        };
        const auto line = [&](uint64_t seq, const QDate& date) {
            return c.Fills ? FillLine(FillOf("run-a", seq, date)) : Line(Record("run-a", seq, date)) + '\n';
        };
        // Seqs 1 to 3 before, in the block's file unless the block makes its own.
        for (uint64_t seq = 1; seq <= 3; ++seq)
            take(seq, day);
        ASSERT_TRUE(Flush());
        const QDate blockDay = c.NewFile ? nextDay : day;
        const QString file = c.Fills ? FillsFileOf(id, blockDay.toString(Qt::ISODate))
                                     : FileOf(id, blockDay.toString(Qt::ISODate));
        const QString seen = Output.filePath(id + QStringLiteral("/.collected"));
        const qint64 sizeBefore = QFileInfo(file).size();

        // The block of seqs 4 to 6, and the files as they were between its two writes.
        QByteArray fileThen;
        QByteArray seenThen;
        Store->BlockAppended = [&](const QString& appended) {
            EXPECT_EQ(appended, file);
            fileThen = FileText(file);
            seenThen = FileText(seen);
        };
        for (uint64_t seq = 4; seq <= 6; ++seq)
            take(seq, blockDay);
        ASSERT_TRUE(Flush());
        ASSERT_FALSE(fileThen.isEmpty());
        Store = NewStore();
        const qsizetype left = c.InFile == Left::Whole ? fileThen.size()
                               : c.InFile == Left::Part ? (sizeBefore + fileThen.size()) / 2
                                                        : sizeBefore;
        ASSERT_TRUE(QFile::remove(file));
        if (left > 0) {
            QFile cut(file);
            ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
            ASSERT_EQ(cut.write(fileThen.left(left)), left);
        }
        QFile seenCut(seen);
        ASSERT_TRUE(seenCut.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(seenCut.write(seenThen), seenThen.size());
        seenCut.close();

        // Sent again, and a new one: what is in the file is passed over, the rest written.
        for (uint64_t seq = 4; seq <= 6; ++seq)
            EXPECT_EQ(take(seq, blockDay), c.InFile == Left::Whole ? O::Duplicate : O::Taken) << seq;
        EXPECT_EQ(take(7, blockDay), O::Taken);
        ASSERT_TRUE(Flush());
        // And so it stays.
        Store = NewStore();
        for (uint64_t seq = 1; seq <= 7; ++seq)
            EXPECT_EQ(take(seq, seq <= 3 ? day : blockDay), O::Duplicate) << seq;

        QByteArray expected = c.Fills ? FillsHeader() : Header() + '\n';
        for (uint64_t seq = c.NewFile ? 4 : 1; seq <= 7; ++seq)
            expected += line(seq, blockDay);
        EXPECT_EQ(FileText(file), expected);
    }
}

// The record of what was written comes first: rows whose seqs cannot be recorded are not written.
TEST_F(CollectorStoreTest, NoRowIsWrittenWhileItsSeqsCannotBeRecorded)
{
    ASSERT_TRUE(QDir(Output.path()).mkpath("line-1/.collected"));
    const auto start = CollectorStore::Clock::now();
    Store->Take("line-1", Record("run-a", 1));
    Store->TakeFill("line-1", FillOf("run-a", 1));
    CollectorStore::FlushReport report = Store->Flush(start);
    ASSERT_EQ(report.Failed.size(), 1u);
    EXPECT_TRUE(report.Failed[0].second.contains(".collected")) << report.Failed[0].second.toStdString();
    EXPECT_EQ(report.Written + report.Fills, 0u);
    EXPECT_FALSE(QFileInfo::exists(FileOf("line-1", "2026-12-18")));
    EXPECT_FALSE(QFileInfo::exists(FillsFileOf("line-1", "2026-12-18")));
    EXPECT_EQ(Store->Pending(), 2u);

    ASSERT_TRUE(QDir(Output.filePath("line-1/.collected")).removeRecursively());
    report = Store->Flush(start + CollectorStore::RetryDelay);
    EXPECT_TRUE(report.Failed.empty());
    Store = NewStore();
    EXPECT_EQ(Store->Take("line-1", Record("run-a", 1)), CollectorStore::Outcome::Duplicate);
    EXPECT_EQ(Store->TakeFill("line-1", FillOf("run-a", 1)), CollectorStore::Outcome::Duplicate);
    EXPECT_EQ(FileText(FileOf("line-1", "2026-12-18")), Header() + '\n' + Line(Record("run-a", 1)) + '\n');
    EXPECT_EQ(FileText(FillsFileOf("line-1", "2026-12-18")), FillsHeader() + FillLine(FillOf("run-a", 1)));
}

TEST_F(CollectorStoreTest, TheRecordOfSeenRunsStaysSmall)
{
    // More runs than the file keeps, the oldest first.
    for (size_t run = 0; run <= CollectorStore::RunsOnDisk; ++run) {
        Store->Take("line-1", Record(QStringLiteral("old-%1").arg(run), 1));
        ASSERT_TRUE(Flush());
    }
    // Many saves: the file of seen runs is written anew once it passes its limit.
    uint64_t seq = 0;
    while (QFileInfo(Output.filePath("line-1/.collected")).size() < CollectorStore::SeenFileLimit - 64) {
        Store->Take("line-1", Record("run-a", ++seq));
        ASSERT_TRUE(Flush());
    }
    for (int i = 0; i < 10; ++i) {
        Store->Take("line-1", Record("run-a", ++seq));
        ASSERT_TRUE(Flush());
    }
    // A line per run kept.
    EXPECT_LT(QFileInfo(Output.filePath("line-1/.collected")).size(), qint64(CollectorStore::RunsOnDisk + 1) * 32);
    Store = NewStore();
    EXPECT_EQ(Store->Take("line-1", Record("run-a", seq)), CollectorStore::Outcome::Duplicate);
    EXPECT_EQ(Store->Take("line-1", Record("run-a", seq + 1)), CollectorStore::Outcome::Taken);
    // The newest runs are kept, the oldest one let go of.
    EXPECT_EQ(Store->Take("line-1", Record("old-2", 1)), CollectorStore::Outcome::Duplicate);
    EXPECT_EQ(Store->Take("line-1", Record("old-0", 1)), CollectorStore::Outcome::Taken);
}

TEST_F(CollectorStoreTest, RunsLetGoOfInMemoryAreReadBackFromTheDisk)
{
    const size_t runs = 2 * CollectorStore::RunsKept + 1;
    for (size_t run = 0; run < runs; ++run)
        Store->Take("line-1", Record(QStringLiteral("run-%1").arg(run), 5));
    ASSERT_TRUE(Flush(AfterTheGapWait()));
    // The oldest runs went out of memory, not out of mind: a resend of each is passed over, now
    // and after a restart.
    for (int restart = 0; restart < 2; ++restart) {
        for (size_t run = 0; run < runs; ++run)
            EXPECT_EQ(Store->Take("line-1", Record(QStringLiteral("run-%1").arg(run), 5)),
                      CollectorStore::Outcome::Duplicate)
                << run;
        EXPECT_EQ(Store->Take("line-1", Record("run-0", 6 + restart)), CollectorStore::Outcome::Taken);
        ASSERT_TRUE(Flush(AfterTheGapWait()));
        Store = NewStore();
    }
}

TEST_F(CollectorStoreTest, NoMessageMakesAnotherRecordOrFillOfItsRunLookWritten)
{
    const uint64_t spoofed = uint64_t(1) << 62;
    using O = CollectorStore::Outcome;
    const struct
    {
        const char* Name;
        std::vector<uint64_t> Seqs;
        std::vector<O> Outcomes;
    } cases[] = {
        {"a seq far beyond the run's", {1, 2, spoofed, 3, 4, 3, spoofed}, {O::Taken, O::Taken, O::TakenFarAhead, O::Taken, O::Taken, O::Duplicate, O::Duplicate}},
        {"out of order", {1, 2, 3, 5, 4, 4, 5, 6}, {O::Taken, O::Taken, O::Taken, O::Taken, O::Taken, O::Duplicate, O::Duplicate, O::Taken}},
        {"backwards", {9, 8, 7, 1, 8}, {O::Taken, O::Taken, O::Taken, O::Taken, O::Duplicate}},
        {"gaps filled", {2, 4, 6, 1, 3, 5, 7}, {O::Taken, O::Taken, O::Taken, O::Taken, O::Taken, O::Taken, O::Taken}},
    };
    // The same rules for a run's records and for its fills.
    const struct
    {
        const char* Name;
        std::function<O(CollectorStore&, const QString&, uint64_t)> Take;
        std::function<QByteArray(uint64_t)> Line;
        QByteArray Header;
        QString File;
    } kinds[] = {
        {"records", [](CollectorStore& store, const QString& id, uint64_t seq) { return store.Take(id, Record("run-a", seq)); },
         [](uint64_t seq) { return Line(Record("run-a", seq)) + '\n'; }, Header() + '\n', "2026-12-18.csv"},
        {"fills", [](CollectorStore& store, const QString& id, uint64_t seq) { return store.TakeFill(id, FillOf("run-a", seq)); },
         [](uint64_t seq) { return FillLine(FillOf("run-a", seq)); }, FillsHeader(), "2026-12-18-fills.csv"},
    };
    int machine = 0;
    for (const auto& kind : kinds) {
        for (const auto& c : cases) {
            // Each case as its rows wait, and as each is written at once.
            for (const bool writeEach : {false, true}) {
                SCOPED_TRACE(std::string(kind.Name) + ", " + c.Name + (writeEach ? ", written each" : ", waiting"));
                const QString id = QStringLiteral("line-%1").arg(++machine);
                std::set<uint64_t> taken;
                std::vector<uint64_t> written; // in the order they are written
                for (size_t i = 0; i < c.Seqs.size(); ++i) {
                    EXPECT_EQ(kind.Take(*Store, id, c.Seqs[i]), c.Outcomes[i]) << "seq " << c.Seqs[i];
                    if (c.Outcomes[i] != O::Duplicate)
                        written.push_back(c.Seqs[i]);
                    taken.insert(c.Seqs[i]);
                    if (writeEach) {
                        ASSERT_TRUE(Flush(AfterTheGapWait()));
                    }
                }
                ASSERT_TRUE(Flush(AfterTheGapWait()));
                // Rows that wait together are written in the order of their seqs.
                if (!writeEach)
                    std::sort(written.begin(), written.end());
                QByteArray expected = kind.Header;
                for (const uint64_t seq : written)
                    expected += kind.Line(seq);
                EXPECT_EQ(FileText(Output.filePath(id + u'/' + kind.File)), expected);
                Store = NewStore();
                for (const uint64_t seq : taken)
                    EXPECT_EQ(kind.Take(*Store, id, seq), O::Duplicate) << "after a restart, seq " << seq;
            }
        }
    }
}

TEST_F(CollectorStoreTest, RowsAfterAGapWaitForItAndAreWrittenInTheOrderOfTheirSeqs)
{
    // Each step takes these records (run, seq), then flushes, now or once the gap's wait is over,
    // and the machine's file holds these rows then.
    using Taken = std::vector<std::pair<QString, uint64_t>>;
    struct Step
    {
        Taken Take;
        bool AfterTheWait;
        Taken File;
        std::optional<uint64_t> HeldAfter; // the first row of run-a after a gap, when one waits
    };
    const struct
    {
        const char* Name;
        std::vector<Step> Steps;
    } cases[] = {
        {"a gap filled later",
         {{{{"run-a", 1}, {"run-a", 2}}, false, {{"run-a", 1}, {"run-a", 2}}, std::nullopt},
          {{{"run-a", 5}, {"run-a", 6}}, false, {{"run-a", 1}, {"run-a", 2}}, 5},
          {{{"run-a", 4}}, false, {{"run-a", 1}, {"run-a", 2}}, 4},
          {{{"run-a", 3}}, false,
           {{"run-a", 1}, {"run-a", 2}, {"run-a", 3}, {"run-a", 4}, {"run-a", 5}, {"run-a", 6}}, std::nullopt}}},
        {"a run's first rows missing",
         {{{{"run-a", 3}, {"run-a", 2}}, false, {}, 2},
          {{{"run-a", 1}}, false, {{"run-a", 1}, {"run-a", 2}, {"run-a", 3}}, std::nullopt}}},
        {"a gap never filled",
         {{{{"run-a", 1}, {"run-a", 3}}, false, {{"run-a", 1}}, 3},
          {{}, true, {{"run-a", 1}, {"run-a", 3}}, std::nullopt}}},
        {"a seq far beyond the others is no gap to wait for",
         {{{{"run-a", 1}, {"run-a", 2 + CollectorStore::SeqJumpTold}}, false,
           {{"run-a", 1}, {"run-a", 2 + CollectorStore::SeqJumpTold}}, std::nullopt}}},
        {"the next run waits behind the gap of the one before",
         {{{{"run-a", 1}, {"run-a", 3}, {"run-b", 1}}, false, {{"run-a", 1}}, 3},
          {{{"run-a", 2}}, false, {{"run-a", 1}, {"run-a", 2}, {"run-a", 3}, {"run-b", 1}}, std::nullopt}}},
    };
    int machine = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString id = QStringLiteral("line-%1").arg(++machine);
        for (size_t step = 0; step < c.Steps.size(); ++step) {
            SCOPED_TRACE(step);
            const Step& s = c.Steps[step];
            for (const auto& [run, seq] : s.Take) {
                const CollectorStore::Outcome outcome = Store->Take(id, Record(run, seq));
                EXPECT_TRUE(outcome == CollectorStore::Outcome::Taken || outcome == CollectorStore::Outcome::TakenFarAhead);
            }
            const auto now = CollectorStore::Clock::now();
            const CollectorStore::FlushReport report = Store->Flush(s.AfterTheWait ? AfterTheGapWait() : now);
            EXPECT_TRUE(report.Failed.empty());
            QByteArray expected = s.File.empty() ? QByteArray("(missing)") : Header() + '\n';
            for (const auto& [run, seq] : s.File)
                expected += Line(Record(run, seq)) + '\n';
            EXPECT_EQ(FileText(FileOf(id, "2026-12-18")), expected);
            const auto held = report.HeldBack.find({id, "run-a", false});
            EXPECT_EQ(held == report.HeldBack.end() ? std::nullopt : std::optional(held->second), s.HeldAfter);
            // Held rows are due again once their wait is over, without a row more coming.
            const std::optional<CollectorStore::Clock::time_point> due = Store->NextRetry();
            EXPECT_EQ(due.has_value(), s.HeldAfter.has_value());
            if (due) {
                EXPECT_TRUE(*due > now && *due <= AfterTheGapWait());
            }
        }
        EXPECT_EQ(Store->Pending(), 0u);
    }
}

TEST_F(CollectorStoreTest, MachinesWhoseDirectoryCannotBeMadeAreRefusedWhenTaken)
{
    QFile blocker(Output.filePath("line-9"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const struct
    {
        QString Machine;
        const char* Why; // part of it
    } cases[] = {
        {"..", "cannot name a directory"},
        {".", "cannot name a directory"},
        {"a/b", "'/'"},
        {"", "empty"},
        {QString(200, QChar(0xe9)), "File name too long"}, // 400 bytes of UTF-8
        {"line-9", "is not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Machine.toStdString());
        QString why;
        EXPECT_EQ(Store->Take(c.Machine, Record("run-a", 1), &why), CollectorStore::Outcome::Rejected);
        EXPECT_TRUE(why.contains(QLatin1String(c.Why))) << why.toStdString();
    }
    EXPECT_EQ(Store->Pending(), 0u);
    const CollectorStore::FlushReport report = Store->Flush(CollectorStore::Clock::now());
    EXPECT_TRUE(report.Failed.empty());
    EXPECT_EQ(QDir(Output.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"line-9"});
}

TEST_F(CollectorStoreTest, AMachineWhoseWritesFailWaitsForItsRetryAloneAndKeepsItsRows)
{
    // line-1's file on a device that is always full.
    ASSERT_TRUE(QDir(Output.path()).mkpath("line-1"));
    ASSERT_TRUE(QFile::link("/dev/full", FileOf("line-1", "2026-12-18")));
    const auto start = CollectorStore::Clock::now();
    Store->Take("line-1", Record("run-a", 1));
    Store->Take("line-2", Record("run-a", 1));
    CollectorStore::FlushReport report = Store->Flush(start);
    ASSERT_EQ(report.Failed.size(), 1u);
    EXPECT_EQ(report.Failed[0].first, "line-1");
    EXPECT_TRUE(report.Failed[0].second.contains("No space left")) << report.Failed[0].second.toStdString();
    EXPECT_EQ(report.Written, 1u); // line-2 was written all the same
    EXPECT_EQ(Store->Pending(), 1u);
    EXPECT_EQ(Store->NextRetry(), start + CollectorStore::RetryDelay);
    EXPECT_EQ(Store->Take("line-1", Record("run-a", 1)), CollectorStore::Outcome::Duplicate);

    // Before its retry is due, line-1 is not tried again: the others' rows do not wait for it.
    ASSERT_TRUE(QFile::remove(FileOf("line-1", "2026-12-18")));
    Store->Take("line-1", Record("run-a", 2));
    Store->Take("line-2", Record("run-a", 2));
    report = Store->Flush(start + std::chrono::milliseconds(10));
    EXPECT_TRUE(report.Failed.empty());
    EXPECT_EQ(report.Written, 1u);
    EXPECT_EQ(Store->Pending(), 2u);

    report = Store->Flush(start + CollectorStore::RetryDelay);
    EXPECT_TRUE(report.Failed.empty());
    EXPECT_EQ(report.Recovered, std::vector<QString>{"line-1"});
    EXPECT_EQ(Store->Pending(), 0u);
    EXPECT_EQ(Store->NextRetry(), std::nullopt);
    const QByteArray both = Header() + '\n' + Line(Record("run-a", 1)) + '\n' + Line(Record("run-a", 2)) + '\n';
    EXPECT_EQ(FileText(FileOf("line-1", "2026-12-18")), both);
    EXPECT_EQ(FileText(FileOf("line-2", "2026-12-18")), both);
}

TEST_F(CollectorStoreTest, TheRowsHeldForMachinesThatCannotBeWrittenHaveABound)
{
    ASSERT_TRUE(QDir(Output.path()).mkpath("line-1"));
    ASSERT_TRUE(QFile::link("/dev/full", FileOf("line-1", "2026-12-18")));
    const auto start = CollectorStore::Clock::now();
    Store->Take("line-1", Record("run-a", 1));
    ASSERT_FALSE(Store->Flush(start).Failed.empty());
    uint64_t seq = 1;
    while (Store->Pending() < CollectorStore::HeldRowsLimit)
        ASSERT_EQ(Store->Take("line-1", Record("run-a", ++seq)), CollectorStore::Outcome::Taken);
    EXPECT_EQ(Store->Take("line-1", Record("run-a", seq + 1)), CollectorStore::Outcome::Overflow);
    // A machine whose rows are written is not held back by it.
    EXPECT_EQ(Store->Take("line-2", Record("run-a", 1)), CollectorStore::Outcome::Taken);

    ASSERT_TRUE(QFile::remove(FileOf("line-1", "2026-12-18")));
    const CollectorStore::FlushReport report = Store->Flush(start + CollectorStore::RetryDelay);
    EXPECT_TRUE(report.Failed.empty());
    EXPECT_EQ(report.Written, CollectorStore::HeldRowsLimit + 1);
    // The record passed over was not written: when it comes again, it is.
    EXPECT_EQ(Store->Take("line-1", Record("run-a", seq + 1)), CollectorStore::Outcome::Taken);
}

} // namespace
