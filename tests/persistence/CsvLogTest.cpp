#include "persistence/CsvLog.h"

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "persistence/DiskSync.h"
#include "tests/persistence/FileSizeLimit.h"
#include "tests/persistence/QtPrinters.h"
#include "tests/persistence/Unprivileged.h"

namespace {

using Captions = std::array<QString, LogRow::ColumnCount>;

// The captions come from the table at save time; these are the ones the table shows.
const Captions Header = {
    QStringLiteral("TIME"),     QStringLiteral("CONTAINER NUMBER"),
    QStringLiteral("WEIGHT"),   QStringLiteral("WEIGHT TARED"),
    QStringLiteral("TARE"),     QStringLiteral("WEIGHT LIMIT"),
    QStringLiteral("ACTION"),   QStringLiteral("FILL STATUS"),
    QStringLiteral("DURATION"), QStringLiteral("HOLD"),
};

LogRow::Row MakeRow(int index)
{
    const QString n = QString::number(index);
    return {QStringLiteral("2026-12-14 13:57:%1.045").arg(index % 60, 2, 10, QLatin1Char('0')),
            n,
            QString::number(700 + index),
            QString::number(650 + index),
            QStringLiteral("50"),
            QStringLiteral("1000"),
            index % 2 ? QStringLiteral("Auto fill") : QStringLiteral("Idle"),
            QStringLiteral("Filling"),
            QString::number(-index),
            index % 7 ? QStringLiteral("false") : QStringLiteral("true")};
}

std::vector<LogRow::Row> MakeRows(int first, int count)
{
    std::vector<LogRow::Row> rows;
    for (int i = first; i < first + count; ++i)
        rows.push_back(MakeRow(i));
    return rows;
}

// What a line should hold, built independently of the writer: the fields joined, one LF.
QByteArray ExpectedLines(std::span<const LogRow::Row> rows)
{
    QByteArray bytes;
    for (const LogRow::Row& row : rows)
        bytes += QStringList(row.begin(), row.end()).join(QLatin1Char(',')).toLatin1() + '\n';
    return bytes;
}

QByteArray ExpectedHeader()
{
    return QStringList(Header.begin(), Header.end()).join(QLatin1Char(',')).toLatin1() + '\n';
}

QByteArray ReadAll(const QString& fileName)
{
    QFile file(fileName);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << fileName.toStdString();
    return file.readAll();
}

void WriteAll(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

struct FileNameCase
{
    const char* OutputPath;
    const char* Expected;
};

TEST(LogFileName, JoinsDirectoryStampAndUnit)
{
    const FileNameCase cases[] = {
        {"/data/logs", "/data/logs/2026-12-14-13-57-31-gr.csv"},
        {"/data/logs/", "/data/logs/2026-12-14-13-57-31-gr.csv"},
        {"C:\\logs\\", "C:\\logs\\2026-12-14-13-57-31-gr.csv"},
        {"logs", "logs/2026-12-14-13-57-31-gr.csv"},
        {"./my logs//", "./my logs//2026-12-14-13-57-31-gr.csv"},
        {"/", "/2026-12-14-13-57-31-gr.csv"},
        {"", "/2026-12-14-13-57-31-gr.csv"},
    };
    for (const FileNameCase& c : cases) {
        SCOPED_TRACE(c.OutputPath);
        EXPECT_EQ(CsvLog::LogFileName(QString::fromUtf8(c.OutputPath), QStringLiteral("2026-12-14-13-57-31"),
                                      QStringLiteral("gr")),
                  QString::fromUtf8(c.Expected));
    }
}

TEST(LogFileName, CarriesTheUnit)
{
    EXPECT_EQ(CsvLog::LogFileName(QStringLiteral("/data"), QStringLiteral("2026-01-02-03-04-05"),
                                  QStringLiteral("dg")),
              QStringLiteral("/data/2026-01-02-03-04-05-dg.csv"));
}

TEST(CsvLogAppend, KnownRowGivesExactBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fileName = dir.filePath(QStringLiteral("2026-12-14-13-57-31-gr.csv"));
    const LogRow::Row row = {QStringLiteral("2026-12-14 13:57:31.045"),
                             QStringLiteral("12"),
                             QStringLiteral("750"),
                             QStringLiteral("700"),
                             QStringLiteral("50"),
                             QStringLiteral("1000"),
                             QStringLiteral("Auto fill"),
                             QStringLiteral("Filling"),
                             QStringLiteral("35"),
                             QStringLiteral("false")};

    const auto error = CsvLog::Append(fileName, Header, std::vector<LogRow::Row>{row});

    ASSERT_FALSE(error) << error->Message.toStdString();
    EXPECT_EQ(ReadAll(fileName),
              QByteArray("TIME,CONTAINER NUMBER,WEIGHT,WEIGHT TARED,TARE,WEIGHT LIMIT,ACTION,FILL STATUS,"
                         "DURATION,HOLD\n"
                         "2026-12-14 13:57:31.045,12,750,700,50,1000,Auto fill,Filling,35,false\n"));
}

TEST(CsvLogAppend, NewFileGetsOneHeaderAndRowsInOrderWithLfOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fileName = dir.filePath(QStringLiteral("new.csv"));
    const std::vector<LogRow::Row> rows = MakeRows(1, 5);

    const auto error = CsvLog::Append(fileName, Header, rows);

    ASSERT_FALSE(error) << error->Message.toStdString();
    const QByteArray bytes = ReadAll(fileName);
    EXPECT_FALSE(bytes.contains('\r'));
    EXPECT_TRUE(bytes.endsWith('\n'));
    const QList<QByteArray> lines = bytes.chopped(1).split('\n');
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0] + '\n', ExpectedHeader());
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(lines[static_cast<qsizetype>(i) + 1] + '\n', ExpectedLines(std::span(rows).subspan(i, 1)));
}

TEST(CsvLogAppend, LaterSavesAppendDataLinesWithoutHeader)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fileName = dir.filePath(QStringLiteral("twice.csv"));
    const std::vector<LogRow::Row> first = MakeRows(1, 2);
    const std::vector<LogRow::Row> second = MakeRows(3, 3);

    ASSERT_FALSE(CsvLog::Append(fileName, Header, first));
    ASSERT_FALSE(CsvLog::Append(fileName, Header, second));

    EXPECT_EQ(ReadAll(fileName), ExpectedHeader() + ExpectedLines(first) + ExpectedLines(second));
}

TEST(CsvLogAppend, ExistingFileKeepsItsContentAndGetsNoHeader)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fileName = dir.filePath(QStringLiteral("existing.csv"));
    const QByteArray before("written by an earlier run\n");
    WriteAll(fileName, before);
    const std::vector<LogRow::Row> rows = MakeRows(10, 2);

    ASSERT_FALSE(CsvLog::Append(fileName, Header, rows));

    EXPECT_EQ(ReadAll(fileName), before + ExpectedLines(rows));
}

TEST(CsvLogAppend, EmptyTable)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fileName = dir.filePath(QStringLiteral("empty.csv"));

    // No record during the whole connection: the file still appears, holding the header alone.
    ASSERT_FALSE(CsvLog::Append(fileName, Header, {}));
    EXPECT_EQ(ReadAll(fileName), ExpectedHeader());

    // Saving nothing into an existing file changes nothing.
    ASSERT_FALSE(CsvLog::Append(fileName, Header, {}));
    EXPECT_EQ(ReadAll(fileName), ExpectedHeader());
}

TEST(CsvLogAppend, TextsAreWrittenAsLatin1WithoutConversionMarks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fileName = dir.filePath(QStringLiteral("latin1.csv"));
    LogRow::Row row = MakeRow(1);
    row[6] = QStringLiteral("F\u00fcllen \u00b5");

    ASSERT_FALSE(CsvLog::Append(fileName, Header, std::vector<LogRow::Row>{row}));

    const QByteArray bytes = ReadAll(fileName);
    EXPECT_TRUE(bytes.startsWith("TIME,")); // no byte-order mark
    EXPECT_TRUE(bytes.contains(",F\xfcllen \xb5,"));
}

TEST(CsvLogAppend, LargestAutosaveLandsCompleteAndInOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fileName = dir.filePath(QStringLiteral("large.csv"));
    const std::vector<LogRow::Row> rows = MakeRows(0, 9999);

    ASSERT_FALSE(CsvLog::Append(fileName, Header, rows));

    EXPECT_EQ(ReadAll(fileName), ExpectedHeader() + ExpectedLines(rows));
}

TEST(CsvLogAppend, FailedAppendLeavesFileAsItWasAndRetryWritesEachRowOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fileName = dir.filePath(QStringLiteral("retry.csv"));
    const std::vector<LogRow::Row> first = MakeRows(1, 3);
    ASSERT_FALSE(CsvLog::Append(fileName, Header, first));
    const QByteArray before = ReadAll(fileName);
    const std::vector<LogRow::Row> second = MakeRows(4, 20);

    std::optional<CsvLog::Error> error;
    {
        // Room for part of the first new line only: the write really stops in the middle.
        FileSizeLimit limit(static_cast<rlim_t>(before.size() + 30));
        ASSERT_TRUE(limit.IsApplied());
        error = CsvLog::Append(fileName, Header, second);
    }

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, EFBIG);
    EXPECT_TRUE(error->Message.contains(fileName)) << error->Message.toStdString();
    EXPECT_EQ(ReadAll(fileName), before);

    ASSERT_FALSE(CsvLog::Append(fileName, Header, second));
    EXPECT_EQ(ReadAll(fileName), ExpectedHeader() + ExpectedLines(first) + ExpectedLines(second));
}

// A drop box: a directory that takes new files but cannot be listed, so it cannot be opened for its
// sync either. Saves into it still succeed, synced in line or by a DiskSync.
TEST(CsvLogAppend, DirectoryThatCannotBeReadTakesTheNewFileAndLaterRows)
{
    for (const bool withDiskSync : {false, true}) {
        SCOPED_TRACE(withDiskSync ? "with a DiskSync" : "synced in line");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("2026-12-14-13-57-31-gr.csv"));
        const std::vector<LogRow::Row> first = MakeRows(1, 3);
        const std::vector<LogRow::Row> second = MakeRows(4, 2);
        {
            Unprivileged::HandedOver dropBox(dir.path(), 0333);
            ASSERT_TRUE(dropBox.IsDone());
            const std::string report = Unprivileged::Run([&]() -> std::string {
                const int opened = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
                if (opened >= 0) {
                    ::close(opened);
                    return "the directory can be read: the case does not hold";
                }
                std::string failures;
                std::string syncFailures; // written on the sync's thread only
                {
                    DiskSync sync([&](const QString& message) { syncFailures += message.toStdString(); });
                    for (const std::vector<LogRow::Row>* rows : {&first, &second})
                        if (const auto error =
                                CsvLog::Append(fileName, Header, *rows, withDiskSync ? &sync : nullptr))
                            failures += error->Message.toStdString() + '\n';
                    sync.Wait();
                }
                return failures + syncFailures;
            });
            EXPECT_EQ(report, "");
        }
        EXPECT_EQ(ReadAll(fileName), ExpectedHeader() + ExpectedLines(first) + ExpectedLines(second));
    }
}

TEST(CsvLogAppend, FailedFirstSaveRemovesTheFileItCreated)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fileName = dir.filePath(QStringLiteral("created.csv"));
    const std::vector<LogRow::Row> rows = MakeRows(1, 4);

    // One limit cuts into the header, the other lets the header through but not the rows.
    for (const rlim_t bytes : {rlim_t{10}, static_cast<rlim_t>(ExpectedHeader().size() + 5)}) {
        SCOPED_TRACE(bytes);
        std::optional<CsvLog::Error> error;
        {
            FileSizeLimit limit(bytes);
            ASSERT_TRUE(limit.IsApplied());
            error = CsvLog::Append(fileName, Header, rows);
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Code, EFBIG);
        EXPECT_FALSE(QFileInfo::exists(fileName));
    }

    // The retry creates the file anew, so it gets its header, and each row once.
    ASSERT_FALSE(CsvLog::Append(fileName, Header, rows));
    EXPECT_EQ(ReadAll(fileName), ExpectedHeader() + ExpectedLines(rows));
}

// Lines already made, as the fills file takes them: the header once, with the file; a save cut short
// anywhere (in the header of a new file, in the lines of an existing one) leaves the file as it was.
TEST(CsvLogAppendLines, HeaderWithTheNewFileAndEachSaveWholeOrNotAtAll)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fileName = dir.filePath(QStringLiteral("fills.csv"));
    const QByteArray header = "A,B,C";
    const QByteArray first = "1,x,\xc3\xa9\n2,y,z\n";
    const QByteArray second = "3,lot 7,q\n4,lot 7,r\n5,lot 7,s\n";

    for (const rlim_t bytes : {rlim_t{3}, static_cast<rlim_t>(header.size() + 4)}) {
        SCOPED_TRACE(bytes);
        std::optional<CsvLog::Error> error;
        {
            FileSizeLimit limit(bytes);
            ASSERT_TRUE(limit.IsApplied());
            error = CsvLog::AppendLines(fileName, header, first);
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Code, EFBIG);
        EXPECT_FALSE(QFileInfo::exists(fileName)) << "the file this save made is gone again";
    }
    ASSERT_FALSE(CsvLog::AppendLines(fileName, header, first));
    const QByteArray before = header + '\n' + first;
    EXPECT_EQ(ReadAll(fileName), before);

    std::optional<CsvLog::Error> error;
    {
        FileSizeLimit limit(static_cast<rlim_t>(before.size() + 12));
        ASSERT_TRUE(limit.IsApplied());
        error = CsvLog::AppendLines(fileName, header, second);
    }
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->Message.contains(fileName)) << error->Message.toStdString();
    EXPECT_EQ(ReadAll(fileName), before);

    DiskSync sync([](const QString& message) { ADD_FAILURE() << message.toStdString(); });
    ASSERT_FALSE(CsvLog::AppendLines(fileName, header, second, &sync));
    EXPECT_EQ(ReadAll(fileName), before + second) << "an existing file gets no second header";
    sync.Wait();
}

qsizetype OpenDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
}

TEST(CsvLogAppend, WithADiskSyncRowsAreInTheFileAtOnceAndFailuresKeepNothingOpen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fileName = dir.filePath(QStringLiteral("synced.csv"));
    QStringList failures;
    std::mutex lock;
    DiskSync sync([&](const QString& message) {
        std::lock_guard guard(lock);
        failures.append(message);
    });
    const qsizetype before = OpenDescriptors();
    const std::vector<LogRow::Row> first = MakeRows(1, 3);
    const std::vector<LogRow::Row> second = MakeRows(4, 20);

    ASSERT_FALSE(CsvLog::Append(fileName, Header, first, &sync));
    EXPECT_EQ(ReadAll(fileName), ExpectedHeader() + ExpectedLines(first));
    const QByteArray saved = ReadAll(fileName);
    std::optional<CsvLog::Error> error;
    {
        FileSizeLimit limit(static_cast<rlim_t>(saved.size() + 30));
        ASSERT_TRUE(limit.IsApplied());
        error = CsvLog::Append(fileName, Header, second, &sync);
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(ReadAll(fileName), saved);
    ASSERT_FALSE(CsvLog::Append(fileName, Header, second, &sync));
    sync.Wait();

    EXPECT_EQ(ReadAll(fileName), ExpectedHeader() + ExpectedLines(first) + ExpectedLines(second));
    EXPECT_EQ(OpenDescriptors(), before);
    std::lock_guard guard(lock);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(u'\n').toStdString();
}

TEST(CsvLogAppend, UnwritablePlacesReportTheSystemError)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<LogRow::Row> rows = MakeRows(1, 2);

    // The directory disappears while connected, after the connection's first save.
    const QString gone = dir.filePath(QStringLiteral("gone"));
    ASSERT_TRUE(QDir().mkdir(gone));
    const QString inGone = gone + QStringLiteral("/2026-12-14-13-57-31-gr.csv");
    ASSERT_FALSE(CsvLog::Append(inGone, Header, rows));
    ASSERT_TRUE(QDir(gone).removeRecursively());

    const QString plainFile = dir.filePath(QStringLiteral("plain"));
    WriteAll(plainFile, "not a directory\n");

    struct Case
    {
        QString FileName;
        int Code;
    };
    const Case cases[] = {
        {inGone, ENOENT},
        {plainFile + QStringLiteral("/log.csv"), ENOTDIR},
        {QStringLiteral("/dev/full"), ENOSPC},
        {dir.path(), EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.FileName.toStdString());
        const auto error = CsvLog::Append(c.FileName, Header, rows);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Code, c.Code);
        EXPECT_TRUE(error->Message.contains(c.FileName)) << error->Message.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(inGone));
    EXPECT_EQ(ReadAll(plainFile), QByteArray("not a directory\n"));
}

} // namespace
