#include "publish/MessageJournal.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/persistence/FileSizeLimit.h"
#include "tests/persistence/QtPrinters.h"

namespace {

using Messages = std::vector<QByteArray>;

constexpr qsizetype MiB = 1024 * 1024;

// Distinct messages of differing lengths, as records of a filling run would be.
QByteArray Message(int index)
{
    return QByteArray("{\"container\":") + QByteArray::number(index) +
           ",\"weight\":" + QByteArray::number(700 + index * 37) + QByteArray(index % 9, ' ') + '}';
}

Messages MakeMessages(int first, int count)
{
    Messages messages;
    for (int i = first; i < first + count; ++i)
        messages.push_back(Message(i));
    return messages;
}

Messages Slice(const Messages& messages, size_t from, size_t to)
{
    return Messages(messages.begin() + std::ptrdiff_t(from), messages.begin() + std::ptrdiff_t(to));
}

Messages Joined(Messages first, const Messages& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

Messages All(MessageJournal& journal)
{
    return journal.Read(0, journal.Size());
}

void AppendAll(MessageJournal& journal, const Messages& messages)
{
    for (const QByteArray& message : messages)
        ASSERT_EQ(journal.Append(message), MessageJournal::AppendResult::Appended)
            << journal.LastError().toStdString();
}

std::unique_ptr<MessageJournal> OpenJournal(const QString& directory, size_t bound = 1000)
{
    QString error;
    std::unique_ptr<MessageJournal> journal = MessageJournal::Open(directory, bound, error);
    EXPECT_TRUE(journal) << error.toStdString();
    EXPECT_TRUE(!journal || error.isEmpty()) << error.toStdString();
    return journal;
}

QString OpenError(const QString& directory)
{
    QString error;
    const std::unique_ptr<MessageJournal> journal = MessageJournal::Open(directory, 10, error);
    EXPECT_FALSE(journal) << "opened " << directory.toStdString();
    return error;
}

QString JournalFile(const QString& directory)
{
    return QDir(directory).filePath(QStringLiteral("journal"));
}

QString HeadFile(const QString& directory)
{
    return QDir(directory).filePath(QStringLiteral("journal.head"));
}

qint64 FileSize(const QString& fileName)
{
    return QFileInfo(fileName).size();
}

QByteArray ReadFile(const QString& fileName)
{
    QFile file(fileName);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << fileName.toStdString();
    return file.readAll();
}

void WriteFile(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << fileName.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The files of a journal directory, to put together again in another one.
struct Files
{
    QByteArray Journal;
    QByteArray Head;
};

Files ReadFiles(const QString& directory)
{
    return {ReadFile(JournalFile(directory)), ReadFile(HeadFile(directory))};
}

QString WriteFiles(const QTemporaryDir& temp, const QString& name, const Files& files)
{
    const QString directory = temp.filePath(name);
    EXPECT_TRUE(QDir().mkpath(directory));
    WriteFile(JournalFile(directory), files.Journal);
    WriteFile(HeadFile(directory), files.Head);
    return directory;
}

// A journal of each kind for the behaviour both share; the one on the disk in a directory of its
// own that lives as long.
struct Storage
{
    const char* Name;
    bool OnDisk;
};

constexpr Storage Storages[] = {{"in memory", false}, {"on the disk", true}};

struct Subject
{
    QTemporaryDir Temp;
    std::unique_ptr<MessageJournal> Journal;
};

std::unique_ptr<Subject> Make(const Storage& storage, size_t bound = 1000)
{
    auto subject = std::make_unique<Subject>();
    EXPECT_TRUE(subject->Temp.isValid());
    if (storage.OnDisk)
        subject->Journal = OpenJournal(subject->Temp.filePath(QStringLiteral("queue")), bound);
    else
        subject->Journal = std::make_unique<MessageJournal>(bound);
    return subject;
}

TEST(MessageJournalTest, KeepsTheOrder)
{
    for (const Storage& storage : Storages) {
        SCOPED_TRACE(storage.Name);
        const auto subject = Make(storage);
        ASSERT_TRUE(subject->Journal);
        MessageJournal& journal = *subject->Journal;
        EXPECT_EQ(journal.Directory().isEmpty(), !storage.OnDisk);
        EXPECT_EQ(journal.Size(), 0u);
        const Messages messages = MakeMessages(0, 25);
        AppendAll(journal, messages);
        EXPECT_EQ(journal.Size(), messages.size());
        EXPECT_EQ(All(journal), messages);
        EXPECT_EQ(journal.Read(7, 5), Slice(messages, 7, 12));
        // Reading takes nothing away.
        EXPECT_EQ(All(journal), messages);
    }
}

TEST(MessageJournalTest, ReadGivesFewerPastTheEnd)
{
    struct Case
    {
        size_t Index;
        size_t Count;
        size_t From;
        size_t To;
    };
    const Case cases[] = {
        {0, 10, 0, 10}, {0, 11, 0, 10},       {0, 1000, 0, 10},     {6, 10, 6, 10},
        {9, 1, 9, 10},  {9, 2, 9, 10},        {10, 1, 10, 10},      {11, 3, 10, 10},
        {3, 0, 3, 3},   {0, SIZE_MAX, 0, 10}, {4, SIZE_MAX, 4, 10}, {SIZE_MAX, SIZE_MAX, 10, 10},
    };
    const Messages messages = MakeMessages(0, 10);
    for (const Storage& storage : Storages) {
        SCOPED_TRACE(storage.Name);
        const auto subject = Make(storage);
        ASSERT_TRUE(subject->Journal);
        AppendAll(*subject->Journal, messages);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "index " << c.Index << ", count " << c.Count);
            EXPECT_EQ(subject->Journal->Read(c.Index, c.Count), Slice(messages, c.From, c.To));
        }
    }
}

TEST(MessageJournalTest, RemovesFromTheFront)
{
    const Messages messages = MakeMessages(0, 12);
    for (const Storage& storage : Storages) {
        SCOPED_TRACE(storage.Name);
        const auto subject = Make(storage);
        ASSERT_TRUE(subject->Journal);
        MessageJournal& journal = *subject->Journal;
        AppendAll(journal, Slice(messages, 0, 8));
        journal.Remove(3);
        EXPECT_EQ(journal.Size(), 5u);
        EXPECT_EQ(All(journal), Slice(messages, 3, 8));
        EXPECT_EQ(journal.Read(1, 2), Slice(messages, 4, 6));
        journal.Remove(0);
        EXPECT_EQ(All(journal), Slice(messages, 3, 8));
        AppendAll(journal, Slice(messages, 8, 12));
        EXPECT_EQ(All(journal), Slice(messages, 3, 12));
        // More than held: all of them.
        journal.Remove(100);
        EXPECT_EQ(journal.Size(), 0u);
        EXPECT_TRUE(All(journal).empty());
        EXPECT_TRUE(journal.Read(0, 5).empty());
        AppendAll(journal, Slice(messages, 0, 2));
        EXPECT_EQ(All(journal), Slice(messages, 0, 2));
    }
}

TEST(MessageJournalTest, RefusesPastTheBoundAndAcceptsAgainAfterRemove)
{
    const Messages messages = MakeMessages(0, 6);
    for (const Storage& storage : Storages) {
        SCOPED_TRACE(storage.Name);
        const auto subject = Make(storage, 3);
        ASSERT_TRUE(subject->Journal);
        MessageJournal& journal = *subject->Journal;
        EXPECT_EQ(journal.Bound(), 3u);
        AppendAll(journal, Slice(messages, 0, 3));
        const qint64 fileSize = storage.OnDisk ? FileSize(JournalFile(journal.Directory())) : 0;
        EXPECT_EQ(journal.Append(messages[3]), MessageJournal::AppendResult::Full);
        EXPECT_EQ(journal.Append(messages[4]), MessageJournal::AppendResult::Full);
        EXPECT_EQ(All(journal), Slice(messages, 0, 3));
        if (storage.OnDisk) {
            EXPECT_EQ(FileSize(JournalFile(journal.Directory())), fileSize)
                << "a refused message was written";
        }
        journal.Remove(1);
        EXPECT_EQ(journal.Append(messages[5]), MessageJournal::AppendResult::Appended);
        EXPECT_EQ(journal.Append(messages[3]), MessageJournal::AppendResult::Full);
        EXPECT_EQ(All(journal), Messages({messages[1], messages[2], messages[5]}));
    }
}

// A batch goes in as far as the bound leaves room, in order; the rest is refused as Full.
TEST(MessageJournalTest, BatchIsAppendedUpToTheBound)
{
    const Messages messages = MakeMessages(0, 8);
    const struct
    {
        size_t Held;     // appended one by one first
        size_t Batch;    // then this many in one batch
        size_t Appended; // of the batch
        MessageJournal::AppendResult Result;
    } cases[] = {
        {0, 5, 5, MessageJournal::AppendResult::Appended}, {2, 3, 3, MessageJournal::AppendResult::Appended},
        {2, 5, 3, MessageJournal::AppendResult::Full},     {5, 2, 0, MessageJournal::AppendResult::Full},
        {1, 0, 0, MessageJournal::AppendResult::Appended},
    };
    for (const Storage& storage : Storages) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << storage.Name << ", " << c.Held << " held, a batch of " << c.Batch);
            const auto subject = Make(storage, 5);
            ASSERT_TRUE(subject->Journal);
            MessageJournal& journal = *subject->Journal;
            AppendAll(journal, Slice(messages, 0, c.Held));
            const Messages batch = Slice(messages, c.Held, c.Held + c.Batch);
            size_t appended = 99;
            EXPECT_EQ(journal.Append(batch, appended), c.Result);
            EXPECT_EQ(appended, c.Appended);
            EXPECT_EQ(All(journal), Slice(messages, 0, c.Held + c.Appended));
            EXPECT_EQ(journal.Dirty(), c.Held + c.Appended > 0);
            if (storage.OnDisk) {
                // What is in the file is what the journal holds, after a restart too.
                const QString directory = journal.Directory();
                subject->Journal.reset();
                const auto reopened = OpenJournal(directory);
                ASSERT_TRUE(reopened);
                EXPECT_EQ(All(*reopened), Slice(messages, 0, c.Held + c.Appended));
            }
        }
    }
}

// A batch cut short by a crash keeps the messages written whole before the cut, in order.
TEST(MessageJournalFileTest, BatchCutShortKeepsWhatWasWrittenWhole)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString original = temp.filePath(QStringLiteral("original"));
    const Messages messages = MakeMessages(0, 4);
    qint64 batchStart = 0;
    {
        const auto journal = OpenJournal(original);
        ASSERT_TRUE(journal);
        AppendAll(*journal, {messages[0]});
        batchStart = FileSize(JournalFile(original));
        size_t appended = 0;
        ASSERT_EQ(journal->Append(Slice(messages, 1, 4), appended), MessageJournal::AppendResult::Appended);
        ASSERT_EQ(appended, 3u);
        ASSERT_EQ(journal->Sync(), std::nullopt);
    }
    const Files saved = ReadFiles(original);
    // Each message takes its 8-byte header and its bytes.
    std::vector<qint64> ends{batchStart};
    for (size_t i = 1; i < 4; ++i)
        ends.push_back(ends.back() + 8 + messages[i].size());
    ASSERT_EQ(saved.Journal.size(), ends.back());
    for (qint64 cut = batchStart; cut < ends.back(); cut += 7) {
        SCOPED_TRACE(testing::Message() << "cut after byte " << cut);
        const size_t whole = size_t(std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin()) - 1;
        const QString directory =
            WriteFiles(temp, QStringLiteral("cut-%1").arg(cut), {saved.Journal.left(cut), saved.Head});
        const auto journal = OpenJournal(directory);
        ASSERT_TRUE(journal);
        EXPECT_EQ(All(*journal), Slice(messages, 0, 1 + whole));
    }
}

// A message too long for the file fails alone: those before it are appended, those after are for
// the caller to try again.
TEST(MessageJournalFileTest, BatchStopsAtAMessageTooLong)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString directory = temp.filePath(QStringLiteral("queue"));
    const QByteArray tooLong(16 * MiB + 1, 'l');
    const auto journal = OpenJournal(directory);
    ASSERT_TRUE(journal);
    size_t appended = 0;
    EXPECT_EQ(journal->Append(Messages{Message(0), Message(1), tooLong, Message(2)}, appended),
              MessageJournal::AppendResult::Failed);
    EXPECT_EQ(appended, 2u);
    EXPECT_TRUE(journal->LastError().contains(JournalFile(directory))) << journal->LastError().toStdString();
    EXPECT_EQ(All(*journal), MakeMessages(0, 2));
    EXPECT_EQ(journal->Append(Messages{Message(2)}, appended), MessageJournal::AppendResult::Appended);
    EXPECT_EQ(All(*journal), MakeMessages(0, 3));
}

// A write that fails keeps nothing of the batch, and the file as it was.
TEST(MessageJournalFileTest, FailedBatchWriteKeepsNothingOfIt)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString directory = temp.filePath(QStringLiteral("queue"));
    const Messages messages = MakeMessages(0, 6);
    const auto journal = OpenJournal(directory);
    ASSERT_TRUE(journal);
    AppendAll(*journal, Slice(messages, 0, 2));
    const qint64 size = FileSize(JournalFile(directory));
    MessageJournal::AppendResult result = MessageJournal::AppendResult::Appended;
    size_t appended = 99;
    {
        // Room for the first message of the batch and a part of the second.
        FileSizeLimit limit(rlim_t(size + 8 + messages[2].size() + 10));
        if (!limit.IsApplied())
            GTEST_SKIP() << "cannot lower the file size limit";
        result = journal->Append(Slice(messages, 2, 6), appended);
    }
    EXPECT_EQ(result, MessageJournal::AppendResult::Failed);
    EXPECT_EQ(appended, 0u);
    EXPECT_EQ(FileSize(JournalFile(directory)), size);
    EXPECT_EQ(All(*journal), Slice(messages, 0, 2));
    ASSERT_EQ(journal->Append(Slice(messages, 2, 6), appended), MessageJournal::AppendResult::Appended);
    EXPECT_EQ(All(*journal), messages);
}

// Payloads are bytes, not text: no byte in them means anything to the journal.
Messages AwkwardMessages()
{
    QByteArray everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte += char(i);
    return {QByteArray(),
            QByteArray("\0\0\0\0", 4),
            QByteArray("line one\r\nline two\n\r\0end", 24),
            everyByte,
            QByteArray(),
            QByteArray(1, '\0'),
            QByteArray("\r\n")};
}

TEST(MessageJournalTest, KeepsEmptyAndBinaryMessages)
{
    const Messages messages = AwkwardMessages();
    for (const Storage& storage : Storages) {
        SCOPED_TRACE(storage.Name);
        const auto subject = Make(storage);
        ASSERT_TRUE(subject->Journal);
        AppendAll(*subject->Journal, messages);
        EXPECT_EQ(All(*subject->Journal), messages);
        EXPECT_EQ(subject->Journal->Read(4, 1), Messages{QByteArray()});
        if (!storage.OnDisk)
            continue;
        const QString directory = subject->Journal->Directory();
        subject->Journal.reset();
        const auto reopened = OpenJournal(directory);
        ASSERT_TRUE(reopened);
        EXPECT_EQ(All(*reopened), messages);
    }
}

TEST(MessageJournalTest, IsDirtyUntilSynced)
{
    for (const Storage& storage : Storages) {
        SCOPED_TRACE(storage.Name);
        const auto subject = Make(storage, 2);
        ASSERT_TRUE(subject->Journal);
        MessageJournal& journal = *subject->Journal;
        EXPECT_FALSE(journal.Dirty());
        EXPECT_EQ(journal.Sync(), std::nullopt);
        AppendAll(journal, MakeMessages(0, 2));
        EXPECT_TRUE(journal.Dirty());
        EXPECT_EQ(journal.Sync(), std::nullopt);
        EXPECT_FALSE(journal.Dirty());
        // Nothing appended.
        EXPECT_EQ(journal.Append(Message(2)), MessageJournal::AppendResult::Full);
        EXPECT_FALSE(journal.Dirty());
        journal.Remove(1);
        EXPECT_TRUE(journal.Dirty());
        EXPECT_EQ(journal.Sync(), std::nullopt);
        EXPECT_FALSE(journal.Dirty());
        EXPECT_EQ(All(journal), MakeMessages(1, 1));
    }
}

TEST(MessageJournalFileTest, ReopeningGivesBackExactlyTheMessagesNotRemoved)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // Missing directories are made, the ones above included.
    const QString directory = temp.filePath(QStringLiteral("spool/mqtt/queue"));
    const Messages messages = MakeMessages(0, 40);
    {
        const auto journal = OpenJournal(directory);
        ASSERT_TRUE(journal);
        EXPECT_EQ(journal->Directory(), directory);
        AppendAll(*journal, Slice(messages, 0, 20));
        journal->Remove(6);
        ASSERT_EQ(journal->Sync(), std::nullopt);
        // Not synced: the program ends, the system keeps the files.
        journal->Remove(2);
    }
    {
        const auto journal = OpenJournal(directory);
        ASSERT_TRUE(journal);
        EXPECT_EQ(All(*journal), Slice(messages, 8, 20));
        EXPECT_FALSE(journal->Dirty());
        AppendAll(*journal, Slice(messages, 20, 40));
        journal->Remove(5);
    }
    {
        const auto journal = OpenJournal(directory);
        ASSERT_TRUE(journal);
        EXPECT_EQ(All(*journal), Slice(messages, 13, 40));
        EXPECT_EQ(journal->Read(10, 3), Slice(messages, 23, 26));
        journal->Remove(27);
    }
    const auto journal = OpenJournal(directory);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->Size(), 0u);
}

// A journal of four messages, the first removed, and where each message starts and ends.
struct Layout
{
    Files Saved;
    Messages Held;
    std::vector<qint64> Ends; // of the file header, then of each message
};

Layout MakeLayout(const QString& directory)
{
    Layout layout;
    const Messages messages = MakeMessages(3, 4);
    const auto journal = OpenJournal(directory);
    if (!journal)
        return layout;
    layout.Ends.push_back(FileSize(JournalFile(directory)));
    for (const QByteArray& message : messages) {
        EXPECT_EQ(journal->Append(message), MessageJournal::AppendResult::Appended);
        layout.Ends.push_back(FileSize(JournalFile(directory)));
    }
    journal->Remove(1);
    layout.Held = Slice(messages, 1, 4);
    layout.Saved = ReadFiles(directory);
    return layout;
}

TEST(MessageJournalFileTest, LastMessageCutShortIsDroppedAtEveryCut)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const Layout layout = MakeLayout(temp.filePath(QStringLiteral("original")));
    ASSERT_EQ(layout.Ends.size(), 5u);
    const qint64 lastStart = layout.Ends[3];
    const qint64 fileEnd = layout.Ends[4];
    ASSERT_EQ(layout.Saved.Journal.size(), fileEnd);
    const Messages complete = Slice(layout.Held, 0, 2);
    for (qint64 cut = lastStart; cut < fileEnd; ++cut) {
        SCOPED_TRACE(testing::Message() << "cut after byte " << cut << " of " << fileEnd);
        const QString directory = WriteFiles(temp, QStringLiteral("cut-%1").arg(cut),
                                             {layout.Saved.Journal.left(cut), layout.Saved.Head});
        {
            const auto journal = OpenJournal(directory);
            ASSERT_TRUE(journal);
            EXPECT_EQ(All(*journal), complete);
            // The rest of the cut message is gone from the file.
            EXPECT_EQ(FileSize(JournalFile(directory)), lastStart);
            ASSERT_EQ(journal->Append("after the crash"), MessageJournal::AppendResult::Appended);
            EXPECT_EQ(All(*journal), Joined(complete, {"after the crash"}));
        }
        const auto journal = OpenJournal(directory);
        ASSERT_TRUE(journal);
        EXPECT_EQ(All(*journal), Joined(complete, {"after the crash"}));
    }
}

TEST(MessageJournalFileTest, DamagedMessageIsDroppedWithWhatFollows)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const Layout layout = MakeLayout(temp.filePath(QStringLiteral("original")));
    ASSERT_EQ(layout.Ends.size(), 5u);
    // Every byte of every message: a removed one does not matter, a held one is dropped together
    // with those after it.
    for (qint64 at = layout.Ends[0]; at < layout.Ends[4]; ++at) {
        size_t message = 0;
        while (at >= layout.Ends[message + 1])
            ++message;
        const size_t kept = message == 0 ? 3 : message - 1;
        SCOPED_TRACE(testing::Message() << "byte " << at << ", in message " << message);
        QByteArray damaged = layout.Saved.Journal;
        damaged[at] = char(damaged[at] ^ 0x24);
        const QString directory =
            WriteFiles(temp, QStringLiteral("damaged-%1").arg(at), {damaged, layout.Saved.Head});
        {
            const auto journal = OpenJournal(directory);
            ASSERT_TRUE(journal);
            EXPECT_EQ(All(*journal), Slice(layout.Held, 0, kept));
            ASSERT_EQ(journal->Append("after the damage"), MessageJournal::AppendResult::Appended);
        }
        const auto journal = OpenJournal(directory);
        ASSERT_TRUE(journal);
        EXPECT_EQ(All(*journal), Joined(Slice(layout.Held, 0, kept), {"after the damage"}));
    }
}

TEST(MessageJournalFileTest, InvalidHeadGivesEverythingAgain)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString original = temp.filePath(QStringLiteral("original"));
    const Messages messages = MakeMessages(0, 5);
    {
        const auto journal = OpenJournal(original);
        ASSERT_TRUE(journal);
        AppendAll(*journal, messages);
        journal->Remove(3);
    }
    const Files saved = ReadFiles(original);
    ASSERT_FALSE(saved.Head.isEmpty());

    struct Case
    {
        QString Name;
        QByteArray Head;
        bool Missing = false;
    };
    std::vector<Case> cases = {
        {QStringLiteral("garbage"), QByteArray("this is not where anything starts")},
        {QStringLiteral("empty"), QByteArray()},
        {QStringLiteral("torn"), saved.Head.left(saved.Head.size() / 2)},
        {QStringLiteral("longer"), saved.Head + 'x'},
        {QStringLiteral("zeros"), QByteArray(saved.Head.size(), '\0')},
        {QStringLiteral("missing"), QByteArray(), true},
    };
    for (qsizetype i = 0; i < saved.Head.size(); ++i) {
        QByteArray flipped = saved.Head;
        flipped[i] = char(flipped[i] ^ 0x01);
        cases.push_back({QStringLiteral("byte %1 flipped").arg(i), flipped});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        const QString directory = WriteFiles(temp, c.Name, {saved.Journal, c.Head});
        if (c.Missing) {
            ASSERT_TRUE(QFile::remove(HeadFile(directory)));
        }
        {
            const auto journal = OpenJournal(directory);
            ASSERT_TRUE(journal);
            // The removed ones come again: twice is allowed, lost is not.
            EXPECT_EQ(All(*journal), messages);
            journal->Remove(4);
        }
        // The head is whole again.
        const auto journal = OpenJournal(directory);
        ASSERT_TRUE(journal);
        EXPECT_EQ(All(*journal), Slice(messages, 4, 5));
    }
}

TEST(MessageJournalFileTest, HeadPastTheEndHoldsNothing)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString directory = temp.filePath(QStringLiteral("queue"));
    qint64 afterTwo = 0;
    {
        const auto journal = OpenJournal(directory);
        ASSERT_TRUE(journal);
        AppendAll(*journal, MakeMessages(0, 2));
        afterTwo = FileSize(JournalFile(directory));
        AppendAll(*journal, MakeMessages(2, 3));
        journal->Remove(5);
    }
    // The head reached the disk, the last messages it followed did not.
    ASSERT_TRUE(QFile::resize(JournalFile(directory), afterTwo));
    {
        const auto journal = OpenJournal(directory);
        ASSERT_TRUE(journal);
        EXPECT_EQ(journal->Size(), 0u);
        AppendAll(*journal, MakeMessages(10, 3));
        EXPECT_EQ(All(*journal), MakeMessages(10, 3));
    }
    const auto journal = OpenJournal(directory);
    ASSERT_TRUE(journal);
    EXPECT_EQ(All(*journal), MakeMessages(10, 3));
}

TEST(MessageJournalFileTest, JournalCutWhileBeingMadeOpensEmpty)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString original = temp.filePath(QStringLiteral("original"));
    ASSERT_TRUE(OpenJournal(original));
    const QByteArray made = ReadFile(JournalFile(original));
    for (qsizetype cut = 0; cut <= made.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "cut after byte " << cut);
        const QString directory = temp.filePath(QStringLiteral("cut-%1").arg(cut));
        ASSERT_TRUE(QDir().mkpath(directory));
        WriteFile(JournalFile(directory), made.left(cut));
        {
            const auto journal = OpenJournal(directory);
            ASSERT_TRUE(journal);
            EXPECT_EQ(journal->Size(), 0u);
            AppendAll(*journal, MakeMessages(0, 2));
        }
        const auto journal = OpenJournal(directory);
        ASSERT_TRUE(journal);
        EXPECT_EQ(All(*journal), MakeMessages(0, 2));
    }
}

TEST(MessageJournalFileTest, SecondOpenFailsWhileTheFirstLives)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString directory = temp.filePath(QStringLiteral("queue"));
    auto first = OpenJournal(directory);
    ASSERT_TRUE(first);
    AppendAll(*first, MakeMessages(0, 3));
    const Files before = ReadFiles(directory);

    const QString error = OpenError(directory);
    EXPECT_TRUE(error.contains(QStringLiteral("\"%1\"").arg(directory))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("in use"))) << error.toStdString();
    // The one that failed left the files alone, and the first goes on.
    EXPECT_EQ(ReadFiles(directory).Journal, before.Journal);
    EXPECT_EQ(ReadFiles(directory).Head, before.Head);
    AppendAll(*first, MakeMessages(3, 1));
    EXPECT_EQ(All(*first), MakeMessages(0, 4));

    first.reset();
    const auto second = OpenJournal(directory);
    ASSERT_TRUE(second);
    EXPECT_EQ(All(*second), MakeMessages(0, 4));
}

TEST(MessageJournalFileTest, KeepsMoreThanTheBoundAfterARestart)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString directory = temp.filePath(QStringLiteral("queue"));
    const Messages messages = MakeMessages(0, 10);
    {
        const auto journal = OpenJournal(directory, 10);
        ASSERT_TRUE(journal);
        AppendAll(*journal, Slice(messages, 0, 8));
    }
    {
        // Started again with a smaller bound: nothing held is dropped.
        const auto journal = OpenJournal(directory, 5);
        ASSERT_TRUE(journal);
        EXPECT_EQ(journal->Bound(), 5u);
        EXPECT_EQ(All(*journal), Slice(messages, 0, 8));
        EXPECT_EQ(journal->Append(messages[8]), MessageJournal::AppendResult::Full);
        journal->Remove(3);
        EXPECT_EQ(journal->Append(messages[8]), MessageJournal::AppendResult::Full);
        journal->Remove(1);
        EXPECT_EQ(journal->Append(messages[8]), MessageJournal::AppendResult::Appended);
        EXPECT_EQ(journal->Append(messages[9]), MessageJournal::AppendResult::Full);
    }
    const auto journal = OpenJournal(directory, 5);
    ASSERT_TRUE(journal);
    EXPECT_EQ(All(*journal), Slice(messages, 4, 9));
}

// Large messages, told apart by their first bytes.
QByteArray Large(int index, qsizetype size)
{
    QByteArray bytes = "large " + QByteArray::number(index) + ':';
    bytes += QByteArray(size - bytes.size(), char('a' + index % 26));
    return bytes;
}

// Which large messages these are, in order; -1 for one that is none of them.
std::vector<int> Indexes(const Messages& messages, qsizetype size)
{
    std::vector<int> indexes;
    for (const QByteArray& message : messages) {
        const qsizetype colon = message.indexOf(':');
        bool ok = false;
        const int index = colon > 6 ? message.mid(6, colon - 6).toInt(&ok) : -1;
        indexes.push_back(ok && message == Large(index, size) ? index : -1);
    }
    return indexes;
}

std::vector<int> Range(int first, int end)
{
    std::vector<int> indexes;
    for (int i = first; i < end; ++i)
        indexes.push_back(i);
    return indexes;
}

// The journal shrinks to nothing once it is empty and its file has grown past 4 MiB.
constexpr qsizetype EmptyingSize = 256 * 1024;
constexpr int EmptyingCount = 20;

TEST(MessageJournalFileTest, EmptyQueueStartsTheFileAgain)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString directory = temp.filePath(QStringLiteral("queue"));
    {
        const auto journal = OpenJournal(directory);
        ASSERT_TRUE(journal);
        const qint64 emptySize = FileSize(JournalFile(directory));
        for (int i = 0; i < EmptyingCount; ++i)
            ASSERT_EQ(journal->Append(Large(i, EmptyingSize)), MessageJournal::AppendResult::Appended);
        const qint64 fullSize = FileSize(JournalFile(directory));
        EXPECT_GT(fullSize, EmptyingCount * EmptyingSize);
        journal->Remove(EmptyingCount - 1);
        EXPECT_EQ(FileSize(JournalFile(directory)), fullSize) << "shrunk while a message is held";
        EXPECT_EQ(Indexes(All(*journal), EmptyingSize), Range(EmptyingCount - 1, EmptyingCount));
        journal->Remove(1);
        EXPECT_EQ(FileSize(JournalFile(directory)), emptySize);
        EXPECT_TRUE(journal->Dirty());
        EXPECT_EQ(journal->Sync(), std::nullopt);
        AppendAll(*journal, MakeMessages(0, 3));
        EXPECT_EQ(All(*journal), MakeMessages(0, 3));
    }
    const auto journal = OpenJournal(directory);
    ASSERT_TRUE(journal);
    EXPECT_EQ(All(*journal), MakeMessages(0, 3));
}

// Removed messages are copied out of the file once they pass 64 MiB and half of it.
constexpr qsizetype RewriteSize = MiB;
constexpr int RewriteCount = 70;

TEST(MessageJournalFileTest, LargeRemovedPartIsCopiedOut)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString directory = temp.filePath(QStringLiteral("queue"));
    const int removed = 66;
    {
        const auto journal = OpenJournal(directory, 100);
        ASSERT_TRUE(journal);
        for (int i = 0; i < RewriteCount; ++i)
            ASSERT_EQ(journal->Append(Large(i, RewriteSize)), MessageJournal::AppendResult::Appended);
        EXPECT_GT(FileSize(JournalFile(directory)), RewriteCount * RewriteSize);
        for (int i = 0; i < removed; ++i)
            journal->Remove(1);
        // Copied out on the way: what is left of the file is a few of the messages, not all 70.
        const qint64 size = FileSize(JournalFile(directory));
        EXPECT_LT(size, 10 * RewriteSize);
        EXPECT_GE(size, (RewriteCount - removed) * RewriteSize);
        EXPECT_EQ(Indexes(All(*journal), RewriteSize), Range(removed, RewriteCount));
        EXPECT_EQ(Indexes(journal->Read(1, 2), RewriteSize), Range(removed + 1, removed + 3));
        EXPECT_EQ(journal->Sync(), std::nullopt);
        journal->Remove(1);
        ASSERT_EQ(journal->Append(Large(RewriteCount, RewriteSize)), MessageJournal::AppendResult::Appended);
    }
    const auto journal = OpenJournal(directory, 100);
    ASSERT_TRUE(journal);
    EXPECT_EQ(Indexes(All(*journal), RewriteSize), Range(removed + 1, RewriteCount + 1));
    EXPECT_TRUE(QDir(directory).entryList({QStringLiteral("journal.new")}, QDir::Files).isEmpty());
}

// A crash during a compaction, or one between the syncs of the two files after it, leaves one of
// them as it was before.

// What was just appended is read back from memory, as sending it does, not from the file; older
// messages, past RecentBytes of the newest, come from the file. The file is emptied behind the
// journal's back to tell the two apart.
TEST(MessageJournalFileTest, TheNewestMessagesAreReadFromMemory)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString directory = temp.filePath(QStringLiteral("queue"));
    const auto journal = OpenJournal(directory);
    ASSERT_TRUE(journal);
    // Four of them fill the memory.
    const qsizetype size = qsizetype(MessageJournal::RecentBytes / 4);
    Messages messages;
    for (int i = 0; i < 6; ++i)
        messages.push_back(Large(i, size));
    AppendAll(*journal, Slice(messages, 0, 3));
    journal->Remove(1);
    AppendAll(*journal, Slice(messages, 3, 6));
    ASSERT_TRUE(QFile::resize(JournalFile(directory), 0));

    // Held: messages 1 to 5, the newest four in memory.
    EXPECT_EQ(journal->Read(1, 4), Slice(messages, 2, 6));
    EXPECT_EQ(journal->Read(4, 10), Slice(messages, 5, 6));
    EXPECT_TRUE(journal->LastError().isEmpty());
    // The oldest is kept only in the file, which the test emptied: it cannot be read.
    EXPECT_TRUE(journal->Read(0, 5).empty());
    EXPECT_FALSE(journal->LastError().isEmpty());
    // Removing from the front leaves the newest where they were.
    journal->Remove(2);
    EXPECT_EQ(journal->Read(0, 3), Slice(messages, 3, 6));
}

// The head from before with the journal as it is now: exactly the messages held.
void ExpectExactWithHeadFromBefore(const QTemporaryDir& temp, const QByteArray& headBefore,
                                   const QByteArray& journalNow, qsizetype size, const std::vector<int>& held)
{
    SCOPED_TRACE("the head from before");
    const QString directory = WriteFiles(temp, QStringLiteral("old-head"), {journalNow, headBefore});
    const auto journal = OpenJournal(directory, 100);
    ASSERT_TRUE(journal);
    EXPECT_EQ(Indexes(All(*journal), size), held);
}

// The journal from before with the head as it is now: all of its messages again, the ones held
// last; none lost.
void ExpectNothingLostWithJournalFromBefore(const QTemporaryDir& temp, const QByteArray& journalBefore,
                                            const QByteArray& headNow, qsizetype size, int firstHeld, int end)
{
    SCOPED_TRACE("the journal from before");
    const QString directory = WriteFiles(temp, QStringLiteral("old-journal"), {journalBefore, headNow});
    const auto journal = OpenJournal(directory, 100);
    ASSERT_TRUE(journal);
    const std::vector<int> indexes = Indexes(All(*journal), size);
    if (indexes.empty()) {
        EXPECT_EQ(firstHeld, end) << "held messages were lost";
    } else {
        EXPECT_LE(indexes.front(), firstHeld);
        EXPECT_EQ(indexes, Range(indexes.front(), end));
    }
}

TEST(MessageJournalFileTest, CrashWhileEmptyingLosesNothing)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString directory = temp.filePath(QStringLiteral("queue"));
    const auto journal = OpenJournal(directory);
    ASSERT_TRUE(journal);
    for (int i = 0; i < EmptyingCount; ++i)
        ASSERT_EQ(journal->Append(Large(i, EmptyingSize)), MessageJournal::AppendResult::Appended);
    journal->Remove(EmptyingCount - 1);
    const Files before = ReadFiles(directory);
    journal->Remove(1);
    const Files emptied = ReadFiles(directory);
    ASSERT_LT(emptied.Journal.size(), before.Journal.size());
    ExpectNothingLostWithJournalFromBefore(temp, before.Journal, emptied.Head, EmptyingSize, EmptyingCount,
                                           EmptyingCount);
    // Messages of the same size as before: the old head would fall exactly where one of them starts.
    for (int i = EmptyingCount; i < 2 * EmptyingCount; ++i)
        ASSERT_EQ(journal->Append(Large(i, EmptyingSize)), MessageJournal::AppendResult::Appended);
    ExpectExactWithHeadFromBefore(temp, before.Head, ReadFile(JournalFile(directory)), EmptyingSize,
                                  Range(EmptyingCount, 2 * EmptyingCount));
}

TEST(MessageJournalFileTest, CrashWhileCopyingOutLosesNothing)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString directory = temp.filePath(QStringLiteral("queue"));
    const QString journalFile = JournalFile(directory);
    const QString kept = temp.filePath(QStringLiteral("journal-before"));
    const auto journal = OpenJournal(directory, 100);
    ASSERT_TRUE(journal);
    for (int i = 0; i < RewriteCount; ++i)
        ASSERT_EQ(journal->Append(Large(i, RewriteSize)), MessageJournal::AppendResult::Appended);
    // Well below the size that is copied out; from here one at a time until the file shrinks, each
    // time keeping the journal as it was (a second name keeps the file a rename replaces).
    journal->Remove(60);
    int removed = 60;
    QByteArray headBefore;
    while (removed < RewriteCount && FileSize(journalFile) > RewriteCount * RewriteSize) {
        QFile::remove(kept);
        ASSERT_EQ(::link(QFile::encodeName(journalFile).constData(), QFile::encodeName(kept).constData()), 0)
            << std::strerror(errno);
        headBefore = ReadFile(HeadFile(directory));
        journal->Remove(1);
        ++removed;
    }
    ASSERT_LT(removed, RewriteCount) << "never copied out";
    ExpectNothingLostWithJournalFromBefore(temp, ReadFile(kept), ReadFile(HeadFile(directory)), RewriteSize,
                                           removed, RewriteCount);
    for (int i = RewriteCount; i < RewriteCount + 3; ++i)
        ASSERT_EQ(journal->Append(Large(i, RewriteSize)), MessageJournal::AppendResult::Appended);
    ExpectExactWithHeadFromBefore(temp, headBefore, ReadFile(journalFile), RewriteSize,
                                  Range(removed, RewriteCount + 3));
}

TEST(MessageJournalFileTest, FailedWriteKeepsNothing)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString directory = temp.filePath(QStringLiteral("queue"));
    const Messages messages = MakeMessages(0, 5);
    {
        const auto journal = OpenJournal(directory);
        ASSERT_TRUE(journal);
        AppendAll(*journal, Slice(messages, 0, 3));
        const qint64 size = FileSize(JournalFile(directory));
        MessageJournal::AppendResult result = MessageJournal::AppendResult::Appended;
        {
            // Room for the start of the message only.
            FileSizeLimit limit(rlim_t(size + 20));
            if (!limit.IsApplied())
                GTEST_SKIP() << "cannot lower the file size limit";
            result = journal->Append(QByteArray(100, 'x'));
        }
        EXPECT_EQ(result, MessageJournal::AppendResult::Failed);
        const QString error = journal->LastError();
        EXPECT_TRUE(error.contains(QStringLiteral("\"%1\"").arg(JournalFile(directory))))
            << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << error.toStdString();
        EXPECT_EQ(FileSize(JournalFile(directory)), size);
        EXPECT_EQ(All(*journal), Slice(messages, 0, 3));
        AppendAll(*journal, Slice(messages, 3, 5));
        EXPECT_EQ(All(*journal), messages);
    }
    const auto journal = OpenJournal(directory);
    ASSERT_TRUE(journal);
    EXPECT_EQ(All(*journal), messages);
}

TEST(MessageJournalFileTest, RefusesAMessageLongerThanTheFileAllows)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString directory = temp.filePath(QStringLiteral("queue"));
    const QByteArray longest(16 * MiB, 'l');
    {
        const auto journal = OpenJournal(directory);
        ASSERT_TRUE(journal);
        AppendAll(*journal, {Message(0)});
        const qint64 size = FileSize(JournalFile(directory));
        EXPECT_EQ(journal->Append(longest + 'x'), MessageJournal::AppendResult::Failed);
        EXPECT_TRUE(journal->LastError().contains(JournalFile(directory)))
            << journal->LastError().toStdString();
        EXPECT_EQ(FileSize(JournalFile(directory)), size);
        EXPECT_EQ(journal->Size(), 1u);
        EXPECT_EQ(journal->Append(longest), MessageJournal::AppendResult::Appended);
        AppendAll(*journal, {Message(1)});
    }
    const auto journal = OpenJournal(directory);
    ASSERT_TRUE(journal);
    const Messages expected = {Message(0), longest, Message(1)};
    EXPECT_TRUE(All(*journal) == expected);
}

TEST(MessageJournalFileTest, DirectoryThatCannotBeMadeIsReported)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString file = temp.filePath(QStringLiteral("a-file"));
    WriteFile(file, "not a directory");
    const QString cases[] = {file + QStringLiteral("/queue"), file + QStringLiteral("/queue/deeper"), file};
    for (const QString& directory : cases) {
        SCOPED_TRACE(directory.toStdString());
        const QString error = OpenError(directory);
        EXPECT_TRUE(error.contains(QStringLiteral("\"%1\"").arg(directory))) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(ENOTDIR)))) << error.toStdString();
    }
    EXPECT_EQ(ReadFile(file), QByteArray("not a directory"));
}

TEST(MessageJournalFileTest, ForeignFileIsLeftAlone)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QByteArray contents[] = {QByteArray("another program keeps its own records in here\n"),
                                   QByteArray("xy"), QByteArray(64, '\0')};
    int n = 0;
    for (const QByteArray& content : contents) {
        SCOPED_TRACE(testing::Message() << "file " << n);
        const QString directory = temp.filePath(QStringLiteral("other-%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(directory));
        WriteFile(JournalFile(directory), content);
        const QString error = OpenError(directory);
        EXPECT_TRUE(error.contains(QStringLiteral("\"%1\"").arg(directory))) << error.toStdString();
        EXPECT_EQ(ReadFile(JournalFile(directory)), content);
        EXPECT_FALSE(QFile::exists(HeadFile(directory)));
    }
}

TEST(MessageJournalFileTest, LeftoverOfACopyIsNotTakenForTheJournal)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString directory = temp.filePath(QStringLiteral("queue"));
    const QString other = temp.filePath(QStringLiteral("other"));
    {
        const auto journal = OpenJournal(directory);
        ASSERT_TRUE(journal);
        AppendAll(*journal, MakeMessages(0, 4));
        const auto otherJournal = OpenJournal(other);
        ASSERT_TRUE(otherJournal);
        AppendAll(*otherJournal, MakeMessages(10, 2));
    }
    // A copy that a crash cut short: it never replaced the journal.
    WriteFile(QDir(directory).filePath(QStringLiteral("journal.new")), ReadFile(JournalFile(other)));
    {
        const auto journal = OpenJournal(directory);
        ASSERT_TRUE(journal);
        EXPECT_EQ(All(*journal), MakeMessages(0, 4));
        journal->Remove(1);
    }
    const auto journal = OpenJournal(directory);
    ASSERT_TRUE(journal);
    EXPECT_EQ(All(*journal), MakeMessages(1, 3));
}

} // namespace
