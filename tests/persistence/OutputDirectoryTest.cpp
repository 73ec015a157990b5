/*
 * Tests how a path is sorted into missing, not writable or usable, and which operator text goes
 * with each result. The directories are real temporary ones, and after a check the tests list them
 * to see that the probe left nothing. Cases that depend on permission bits run in a child process
 * without root's rights, and a failing write is forced by a file size limit.
 */
#include "persistence/OutputDirectory.h"

#include <string>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/persistence/FileSizeLimit.h"
#include "tests/persistence/QtPrinters.h"
#include "tests/persistence/Unprivileged.h"

namespace {

using OutputDirectory::Status;

// Entries of a directory, hidden ones included, so a leftover probe file would show.
QStringList EntriesOf(const QString& path)
{
    // System adds entries such as broken links, and leaving out "." and ".." makes an empty
    // directory give an empty list.
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

TEST(OutputDirectoryCheck, TellsMissingWritableAndNotWritable)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // This path exists but is a file, so it has to count as Missing, just like a path with nothing
    // there.
    const QString plainFile = dir.filePath(QStringLiteral("plain.csv"));
    QFile file(plainFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString writable = dir.filePath(QStringLiteral("logs"));
    ASSERT_TRUE(QDir().mkdir(writable));

    struct Case
    {
        QString PathText;
        Status Expected;
    };
    const Case cases[] = {
        {dir.filePath(QStringLiteral("nothere")), Status::Missing},
        {dir.filePath(QStringLiteral("nothere/")), Status::Missing},
        {QString(), Status::Missing},
        {plainFile, Status::Missing},
        {writable, Status::Ok},
        {writable + QLatin1Char('/'), Status::Ok},
        // Root can write almost anywhere, but not into the process pseudo-directory.
        {QStringLiteral("/proc/self"), Status::NotWritable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.PathText.toStdString());
        EXPECT_EQ(OutputDirectory::Check(c.PathText), c.Expected);
    }
    EXPECT_TRUE(EntriesOf(writable).isEmpty()) << EntriesOf(writable).join(u' ').toStdString();
}

// What the directory's permissions let its user do decides, not whether it can be listed: a drop box
// (-wx) takes the log files.
TEST(OutputDirectoryCheck, FollowsTheRightsOfTheUser)
{
    struct Case
    {
        mode_t Mode;
        Status Expected;
    };
    const Case cases[] = {
        {0700, Status::Ok},
        {0300, Status::Ok}, // -wx: files go in, the directory cannot be listed
        {0500, Status::NotWritable},
        {0600, Status::NotWritable}, // rw-: without x nothing in it can be reached
        {0100, Status::NotWritable},
    };
    for (const Case& c : cases) {
        // The trace prints the mode in decimal: 0300 shows up as 192.
        SCOPED_TRACE(c.Mode);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        {
            // Must end before the listing below: with mode 0300 or 0100 an ordinary owner could
            // not read the directory, and the list would look empty whatever was in it.
            Unprivileged::HandedOver handed(dir.path(), c.Mode);
            ASSERT_TRUE(handed.IsDone());
            // A failed expectation inside the child would be lost with it, so the child returns
            // text and the parent does the expecting.
            const std::string report = Unprivileged::Run([&] {
                const Status seen = OutputDirectory::Check(dir.path());
                return seen == c.Expected ? std::string() : "got status " + std::to_string(int(seen));
            });
            EXPECT_EQ(report, "");
        }
        EXPECT_TRUE(EntriesOf(dir.path()).isEmpty()) << EntriesOf(dir.path()).join(u' ').toStdString();
    }
}

TEST(OutputDirectoryCheck, RelativeTextResolvesAgainstWorkingDirectory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("logs")));
    // The working directory belongs to the whole process. It is put back before the results are
    // judged and before the temporary directory is deleted.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));

    const Status existing = OutputDirectory::Check(QStringLiteral("logs"));
    const Status missing = OutputDirectory::Check(QStringLiteral("nothere"));

    ASSERT_TRUE(QDir::setCurrent(previous));
    EXPECT_EQ(existing, Status::Ok);
    EXPECT_EQ(missing, Status::Missing);
}

TEST(OutputDirectoryCheck, FailingWriteCountsAsNotWritableAndLeavesNothingBehind)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // Starts as the opposite of what is expected, so NotWritable can only come from the check.
    Status status = Status::Ok;
    {
        // Creating the probe file still works, writing its bytes does not.
        FileSizeLimit limit(0);
        ASSERT_TRUE(limit.IsApplied());
        status = OutputDirectory::Check(dir.path());
    }

    EXPECT_EQ(status, Status::NotWritable);
    EXPECT_TRUE(EntriesOf(dir.path()).isEmpty()) << EntriesOf(dir.path()).join(u' ').toStdString();
    // With the limit lifted the same directory passes, so the refusal came from the failing write
    // and not from the directory.
    EXPECT_EQ(OutputDirectory::Check(dir.path()), Status::Ok);
}

TEST(OutputDirectoryMessage, OperatorTexts)
{
    EXPECT_EQ(OutputDirectory::Message(Status::Missing), QStringLiteral("Select a valid output directory"));
    EXPECT_EQ(OutputDirectory::Message(Status::NotWritable),
              QStringLiteral("Output directory is not writable"));
    EXPECT_TRUE(OutputDirectory::Message(Status::Ok).isEmpty());
}

} // namespace
