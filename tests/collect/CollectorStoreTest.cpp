#include "collect/CollectorStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "model/LogRow.h"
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
    QString FileOf(const QString& machine, const QString& date) const
    {
        return Output.filePath(machine + u'/' + date + QStringLiteral(".csv"));
    }
};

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
    ASSERT_EQ(Store->Flush(), std::nullopt);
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
    ASSERT_EQ(Store->Flush(), std::nullopt);
    EXPECT_EQ(FileText(FileOf("line-1", "2026-12-19")), Header() + '\n' + Line(a3) + '\n' + Line(a4) + '\n');
}

TEST_F(CollectorStoreTest, EachRecordIsWrittenOnceAlsoAfterARestart)
{
    for (uint64_t seq : {1, 2, 3})
        Store->Take("line-1", Record("run-a", seq));
    // Sent again after a lost connection: passed over, waiting or written.
    EXPECT_EQ(Store->Take("line-1", Record("run-a", 2)), CollectorStore::Outcome::Duplicate);
    ASSERT_EQ(Store->Flush(), std::nullopt);
    EXPECT_EQ(Store->Take("line-1", Record("run-a", 3)), CollectorStore::Outcome::Duplicate);
    // Another run, or another machine, counts from 1 again.
    EXPECT_EQ(Store->Take("line-1", Record("run-b", 1)), CollectorStore::Outcome::Taken);
    EXPECT_EQ(Store->Take("line-2", Record("run-a", 1)), CollectorStore::Outcome::Taken);
    ASSERT_EQ(Store->Flush(), std::nullopt);

    Store = NewStore(); // the collector started again
    EXPECT_EQ(Store->Take("line-1", Record("run-a", 3)), CollectorStore::Outcome::Duplicate);
    EXPECT_EQ(Store->Take("line-1", Record("run-b", 1)), CollectorStore::Outcome::Duplicate);
    EXPECT_EQ(Store->Take("line-2", Record("run-a", 1)), CollectorStore::Outcome::Duplicate);
    EXPECT_EQ(Store->Take("line-1", Record("run-a", 4)), CollectorStore::Outcome::Taken);
    ASSERT_EQ(Store->Flush(), std::nullopt);

    QByteArray expected = Header() + '\n';
    for (const auto& r : {Record("run-a", 1), Record("run-a", 2), Record("run-a", 3), Record("run-b", 1),
                          Record("run-a", 4)})
        expected += Line(r) + '\n';
    EXPECT_EQ(FileText(FileOf("line-1", "2026-12-18")), expected);
}

TEST_F(CollectorStoreTest, TheRecordOfSeenRunsStaysSmall)
{
    // Many saves: the file of seen runs is written anew once it passes its limit.
    uint64_t seq = 0;
    while (QFileInfo(Output.filePath("line-1/.collected")).size() < CollectorStore::SeenFileLimit - 64) {
        Store->Take("line-1", Record("run-a", ++seq));
        ASSERT_EQ(Store->Flush(), std::nullopt);
    }
    for (int i = 0; i < 10; ++i) {
        Store->Take("line-1", Record("run-a", ++seq));
        ASSERT_EQ(Store->Flush(), std::nullopt);
    }
    EXPECT_LT(QFileInfo(Output.filePath("line-1/.collected")).size(), 1024);
    Store = NewStore();
    EXPECT_EQ(Store->Take("line-1", Record("run-a", seq)), CollectorStore::Outcome::Duplicate);
    EXPECT_EQ(Store->Take("line-1", Record("run-a", seq + 1)), CollectorStore::Outcome::Taken);
}

TEST_F(CollectorStoreTest, OnlyTheNewestRunsAreRemembered)
{
    for (size_t run = 0; run <= CollectorStore::RunsKept; ++run)
        Store->Take("line-1", Record(QStringLiteral("run-%1").arg(run), 5));
    ASSERT_EQ(Store->Flush(), std::nullopt);
    Store = NewStore();
    // The oldest run was let go of; the newest are still known.
    EXPECT_EQ(Store->Take("line-1", Record("run-1", 5)), CollectorStore::Outcome::Duplicate);
    EXPECT_EQ(Store->Take("line-1", Record(QStringLiteral("run-%1").arg(CollectorStore::RunsKept), 5)),
              CollectorStore::Outcome::Duplicate);
    EXPECT_EQ(Store->Take("line-1", Record("run-0", 5)), CollectorStore::Outcome::Taken);
}

TEST_F(CollectorStoreTest, MachineIdsThatNameNoDirectoryOfTheirOwnAreRejected)
{
    for (const QString machine : {"..", ".", "a/b", ""})
        EXPECT_EQ(Store->Take(machine, Record("run-a", 1)), CollectorStore::Outcome::Rejected)
            << machine.toStdString();
    EXPECT_EQ(Store->Pending(), 0u);
    ASSERT_EQ(Store->Flush(), std::nullopt);
    EXPECT_EQ(QDir(Output.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(CollectorStoreTest, RowsThatCannotBeWrittenWaitForTheNextSave)
{
    // A file where the machine's directory should be: nothing can be written there until it goes.
    QFile blocker(Output.filePath("line-1"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Store->Take("line-1", Record("run-a", 1));
    Store->Take("line-2", Record("run-a", 1));
    const std::optional<QString> error = Store->Flush();
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains("line-1")) << error->toStdString();
    EXPECT_EQ(Store->Pending(), 1u); // line-2 was written all the same
    EXPECT_EQ(Store->Take("line-1", Record("run-a", 1)), CollectorStore::Outcome::Duplicate);

    ASSERT_TRUE(QFile::remove(Output.filePath("line-1")));
    Store->Take("line-1", Record("run-a", 2));
    ASSERT_EQ(Store->Flush(), std::nullopt);
    EXPECT_EQ(Store->Pending(), 0u);
    EXPECT_EQ(FileText(FileOf("line-1", "2026-12-18")),
              Header() + '\n' + Line(Record("run-a", 1)) + '\n' + Line(Record("run-a", 2)) + '\n');
}

} // namespace
