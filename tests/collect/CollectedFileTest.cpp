/*
 * Checks the text format in which CollectedFile notes the ranges of sequence numbers collected for
 * each series, and the intents written ahead of them. The tests write such text to a temporary
 * file, some of it cut short as by an interrupted write, and compare what is read back. The last
 * test needs no file: it builds ranges in memory and checks the lines made from them.
 */
#include "collect/CollectedFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Ranges = CollectedFile::Ranges;

// Uses the same name each time and truncates, so every case replaces the text of the one before.
// The directory must outlive the use of the returned path.
QString FileWith(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString name = dir.filePath(QStringLiteral(".collected"));
    QFile file(name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    EXPECT_EQ(file.write(text), text.size());
    return name;
}

TEST(CollectedFile, AnIntentIsUnfinishedUntilTheRangesAfterItHoldAllItsSeqs)
{
    const QByteArray intent = CollectedFile::IntentLine(
        {QStringLiteral("2026-12-18.csv"), 120, 300, {{"run-a", 4, 6}, {"fill:run-a", 2, 2}}});
    // The last complete intent decides, and only ranges after it count. It needs run-a 4 to 6 and
    // fill:run-a 2 to 2: wider ranges such as 1 to 9 satisfy it, while the same seqs under run-b
    // do not.
    const struct
    {
        const char* Name;
        QByteArray Text;
        bool Unfinished;
    } cases[] = {
        {"no intent", "run-a 1 3\n", false},
        {"its ranges after it", "run-a 1 3\n" + intent + "run-a 4 6\nfill:run-a 2 2\n", false},
        {"ranges that take in its own", intent + "fill:run-a 1 3\nrun-a 1 9\n", false},
        {"nothing after it", "run-a 1 3\n" + intent, true},
        {"part of its ranges after it", intent + "run-a 4 6\n", true},
        {"a range cut short after it", intent + "run-a 4 6\nfill:run", true},
        {"its ranges only before it", "run-a 4 6\nfill:run-a 2 2\n" + intent, true},
        {"another series' seqs after it", intent + "run-b 4 6\nfill:run-a 2 2\n", true},
        {"an earlier one unfinished, the last one finished", intent + intent + "run-a 4 6\nfill:run-a 2 2\n", false},
        {"the last one cut short", "run-a 1 3\n" + intent.left(20), false},
    };
    const QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::optional<CollectedFile::Intent> read = CollectedFile::Unfinished(FileWith(dir, c.Text));
        ASSERT_EQ(read.has_value(), c.Unfinished);
        if (read) {
            EXPECT_EQ(read->File, "2026-12-18.csv");
            EXPECT_EQ(read->Size, 120);
            EXPECT_EQ(read->Length, 300);
            EXPECT_EQ(read->Seqs, (Ranges{{"run-a", 4, 6}, {"fill:run-a", 2, 2}}));
        }
    }
}

// "+ 9" has the shape of the older single-number line, yet must not be read as seqs 1 to 9 of a
// series named "+". "run-c 9 2" is dropped because it ends before it begins.
TEST(CollectedFile, RangesAreReadFromEveryVersionsLinesAndIntentsPassedOver)
{
    const QByteArray text = "run-a 5\n" // 1 to 5, as an earlier version wrote it
                            "run-b 3 4\n" +
                            CollectedFile::IntentLine({QStringLiteral("2026-12-18.csv"), 0, 80, {{"run-a", 6, 7}}}) +
                            "+ 2026-12-18.csv\n" // an intent cut short
                            "+ 9\n"
                            "run-a 6 7\n"
                            "run-c 9 2\n"  // not a range
                            "run-d 1 2 3 4\n" // nor this
                            "run-e 8 8";    // the last line without its LF
    Ranges read;
    const QTemporaryDir dir;
    CollectedFile::ReadRanges(FileWith(dir, text), [&](const QByteArray& series, uint64_t first, uint64_t last) {
        read.emplace_back(QString::fromLatin1(series), first, last);
    });
    EXPECT_EQ(read, (Ranges{{"run-a", 1, 5}, {"run-b", 3, 4}, {"run-a", 6, 7}, {"run-e", 8, 8}}));
}

TEST(CollectedFile, SeqsThatFollowEachOtherJoinIntoOneRange)
{
    Ranges ranges;
    for (const auto& [series, seq] : std::vector<std::pair<QString, uint64_t>>{
             {"run-a", 1}, {"run-a", 2}, {"run-a", 3}, {"run-a", 5}, {"fill:run-a", 6}, {"run-a", 6}, {"run-a", 7}})
        CollectedFile::Add(ranges, series, seq);
    // Only the range added last can grow. Seq 6 of run-a follows 5, but fill:run-a came in
    // between, so it opens a new range that 7 then extends to 6 to 7.
    EXPECT_EQ(ranges, (Ranges{{"run-a", 1, 3}, {"run-a", 5, 5}, {"fill:run-a", 6, 6}, {"run-a", 6, 7}}));
    EXPECT_EQ(CollectedFile::RangeLines(ranges), "run-a 1 3\nrun-a 5 5\nfill:run-a 6 6\nrun-a 6 7\n");
}

} // namespace
