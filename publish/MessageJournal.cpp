#include "publish/MessageJournal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace {

// "journal" starts with the magic and its generation (8 bytes little-endian each).
constexpr char Magic[8] = {'P', 'V', 'X', 'J', 'R', 'N', 'L', '1'};
constexpr uint64_t HeaderSize = 16;
// Each message: its length and its check, 4 bytes little-endian each, then its bytes.
constexpr uint64_t EntryHeaderSize = 8;
// Longer lengths are damage: records are a few hundred bytes.
constexpr uint64_t MaxMessageSize = 16 * 1024 * 1024;
// "journal.head": generation, offset and their complements, 8 bytes little-endian each, so that a
// torn or damaged write is seen.
constexpr size_t HeadFileSize = 32;
// An empty queue whose file has grown past this starts the file again.
constexpr uint64_t EmptyCompaction = 4 * 1024 * 1024;
// Removed messages past this, and more than the half of the file, are copied out of it.
constexpr uint64_t RewriteCompaction = 64 * 1024 * 1024;
// Reads and copies of the file go in blocks of this size.
constexpr uint64_t BlockSize = 1024 * 1024;

const char* const JournalName = "journal";
const char* const HeadName = "journal.head";
const char* const LockName = "journal.lock";
const char* const NewJournalName = "journal.new";

QString PathIn(const QString& directory, const char* name)
{
    return QDir(directory).filePath(QLatin1String(name));
}

QByteArray NativePathIn(const QString& directory, const char* name)
{
    return QFile::encodeName(PathIn(directory, name));
}

QString SystemMessage(int code)
{
    return QString::fromStdString(std::system_category().message(code));
}

QString Failure(const char* verb, const QString& fileName, int code)
{
    return QStringLiteral("%1 \"%2\": %3").arg(QLatin1String(verb), fileName, SystemMessage(code));
}

void PutLe32(char* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = char(uint8_t(value >> (8 * i)));
}

void PutLe64(char* out, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out[i] = char(uint8_t(value >> (8 * i)));
}

uint32_t Le32(const char* in)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(uint8_t(in[i])) << (8 * i);
    return value;
}

uint64_t Le64(const char* in)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= uint64_t(uint8_t(in[i])) << (8 * i);
    return value;
}

uint32_t Fnv1a(const char* data, size_t size)
{
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) {
        hash ^= uint8_t(data[i]);
        hash *= 16777619u;
    }
    return hash;
}

// Returns 0, or the error.
int WriteAll(int fd, const char* data, size_t size, uint64_t offset)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, off_t(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0) // not seen on regular files; avoid looping forever
            return EIO;
        data += written;
        size -= size_t(written);
        offset += uint64_t(written);
    }
    return 0;
}

// Reads up to size bytes, fewer only where the file ends. Returns 0, or the error.
int ReadAll(int fd, char* data, size_t size, uint64_t offset, size_t& done)
{
    done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, data + done, size - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        done += size_t(n);
    }
    return 0;
}

int Truncate(int fd, uint64_t size)
{
    while (::ftruncate(fd, off_t(size)) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

int DataSync(int fd)
{
    while (::fdatasync(fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

// A renamed file's new name is only durable once its directory has been synced. File systems that
// cannot sync a directory say so with EINVAL; there is nothing more to do on them.
int SyncDirectory(const QString& directory)
{
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int code = 0;
    if (::fsync(fd) != 0 && errno != EINVAL)
        code = errno;
    ::close(fd);
    return code;
}

// Makes the directory and the missing ones above it. Returns 0, or the error.
int MakePath(const QString& directory)
{
    const QByteArray path = QFile::encodeName(directory);
    struct stat info = {};
    if (::stat(path.constData(), &info) == 0)
        return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const qsizetype slash = directory.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
        if (const int code = MakePath(directory.left(slash)))
            return code;
    }
    if (::mkdir(path.constData(), 0777) == 0)
        return 0;
    // Made meanwhile by someone else: fine when it is a directory.
    const int code = errno;
    if (code == EEXIST && ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode))
        return 0;
    return code;
}

// Sequential reading of the file in blocks while it is scanned on opening: one read per block, not
// two per message.
struct BlockReader
{
    int Fd;
    uint64_t FileSize;
    QByteArray Block;
    uint64_t BlockStart = 0;

    // The bytes [offset, offset + size) of the file, or nullptr when the file ends before or they
    // cannot be read (code is set then).
    const char* Bytes(uint64_t offset, uint64_t size, int& code)
    {
        code = 0;
        if (offset > FileSize || size > FileSize - offset)
            return nullptr;
        if (offset >= BlockStart && offset + size <= BlockStart + uint64_t(Block.size()))
            return Block.constData() + (offset - BlockStart);
        const uint64_t length = std::min(std::max(size, BlockSize), FileSize - offset);
        Block.resize(qsizetype(length));
        BlockStart = offset;
        size_t done = 0;
        code = ReadAll(Fd, Block.data(), size_t(length), offset, done);
        if (code == 0 && done < length)
            code = EIO; // the file is ours alone (locked), it cannot have shrunk
        if (code != 0) {
            Block.clear();
            return nullptr;
        }
        return Block.constData();
    }
};

} // namespace

MessageJournal::MessageJournal(size_t bound) : MessageJournal(bound, QString()) {}

MessageJournal::MessageJournal(size_t bound, QString directory)
    : MaxMessages(bound), Dir(std::move(directory))
{
}

std::unique_ptr<MessageJournal> MessageJournal::Open(const QString& directory, size_t bound, QString& error)
{
    std::unique_ptr<MessageJournal> journal(new MessageJournal(bound, directory));
    if (!journal->Load(error))
        return nullptr;
    return journal;
}

MessageJournal::~MessageJournal()
{
    for (const int fd : {JournalFd, HeadFd, LockFd}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool MessageJournal::Load(QString& error)
{
    const auto fail = [&](const QString& what) {
        error = QStringLiteral("Cannot open the MQTT queue \"%1\": cannot %2").arg(Dir, what);
        return false;
    };
    if (Dir.isEmpty()) {
        error = QStringLiteral("Cannot open the MQTT queue: no directory is given");
        return false;
    }
    if (const int code = MakePath(QDir::cleanPath(Dir)))
        return fail(QStringLiteral("create the directory: %1").arg(SystemMessage(code)));

    LockFd = ::open(NativePathIn(Dir, LockName).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (LockFd < 0)
        return fail(Failure("open", PathIn(Dir, LockName), errno));
    while (::flock(LockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK) {
            error = QStringLiteral("The MQTT queue \"%1\" is in use by another logger").arg(Dir);
            return false;
        }
        return fail(Failure("lock", PathIn(Dir, LockName), errno));
    }
    // Left by a compaction that did not end; "journal" is still the one in use.
    ::unlink(NativePathIn(Dir, NewJournalName).constData());

    const QString journalPath = PathIn(Dir, JournalName);
    JournalFd = ::open(QFile::encodeName(journalPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (JournalFd < 0)
        return fail(Failure("open", journalPath, errno));
    struct stat info = {};
    if (::fstat(JournalFd, &info) != 0)
        return fail(Failure("read", journalPath, errno));
    uint64_t fileSize = uint64_t(info.st_size);
    char header[HeaderSize] = {};
    size_t headerRead = 0;
    if (const int code = ReadAll(JournalFd, header, sizeof header, 0, headerRead))
        return fail(Failure("read", journalPath, code));
    // A file shorter than the header that begins like it is one whose making was cut short.
    const bool fresh =
        headerRead < HeaderSize && std::memcmp(header, Magic, std::min(headerRead, sizeof Magic)) == 0;
    if (!fresh && std::memcmp(header, Magic, sizeof Magic) != 0) {
        error = QStringLiteral("Cannot open the MQTT queue \"%1\": \"%2\" is not a queue of this logger; it "
                               "is left as it is")
                    .arg(Dir, journalPath);
        return false;
    }

    const QString headPath = PathIn(Dir, HeadName);
    HeadFd = ::open(QFile::encodeName(headPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (HeadFd < 0)
        return fail(Failure("open", headPath, errno));
    if (::fstat(HeadFd, &info) != 0)
        return fail(Failure("read", headPath, errno));
    const uint64_t headFileSize = uint64_t(info.st_size);
    char head[HeadFileSize] = {};
    size_t headRead = 0;
    if (const int code = ReadAll(HeadFd, head, sizeof head, 0, headRead))
        return fail(Failure("read", headPath, code));
    const uint64_t headGeneration = Le64(head);
    const uint64_t headOffset = Le64(head + 8);
    const bool headValid = headFileSize == HeadFileSize && headRead == HeadFileSize &&
                           Le64(head + 16) == ~headGeneration && Le64(head + 24) == ~headOffset;

    if (fresh) {
        // Past any generation a head left here could name.
        Generation = (headValid ? headGeneration : 0) + 1;
        std::memcpy(header, Magic, sizeof Magic);
        PutLe64(header + sizeof Magic, Generation);
        if (const int code = WriteAll(JournalFd, header, sizeof header, 0))
            return fail(Failure("write", journalPath, code));
        fileSize = HeaderSize;
        // Only the durability of the new names depends on it: nothing to fail over.
        SyncDirectory(Dir);
    } else {
        Generation = Le64(header + sizeof Magic);
    }

    // A head that is invalid or was written for another file may be behind: everything from the
    // start comes again (twice, maybe), nothing is lost. A head past the end follows messages that
    // never reached the disk: nothing is held.
    const bool trusted = headValid && headGeneration == Generation && headOffset >= HeaderSize;
    if (trusted && headOffset > fileSize) {
        if (const QString failure = Reset(); !failure.isEmpty())
            return fail(failure);
    } else {
        const uint64_t start = trusted ? headOffset : HeaderSize;
        BlockReader reader{JournalFd, fileSize, {}};
        uint64_t position = start;
        int readCode = 0;
        while (position < fileSize) {
            const char* entry = reader.Bytes(position, EntryHeaderSize, readCode);
            if (!entry)
                break;
            const uint32_t size = Le32(entry);
            const uint32_t check = Le32(entry + 4);
            if (size > MaxMessageSize)
                break;
            const char* bytes = reader.Bytes(position + EntryHeaderSize, size, readCode);
            if (!bytes || Fnv1a(bytes, size) != check)
                break;
            Offsets.push_back(position);
            position += EntryHeaderSize + size;
        }
        if (readCode != 0)
            return fail(Failure("read", journalPath, readCode));
        // What follows is the remains of an append that was cut short, or damage: new messages go
        // where the last whole one ends.
        if (position < fileSize) {
            if (const int code = Truncate(JournalFd, position))
                return fail(Failure("write", journalPath, code));
        }
        End = position;
        if (!trusted || headOffset != start || headFileSize != HeadFileSize) {
            if (const QString failure = WriteHead(start); !failure.isEmpty())
                return fail(failure);
            if (headFileSize > HeadFileSize) {
                if (const int code = Truncate(HeadFd, HeadFileSize))
                    return fail(Failure("write", headPath, code));
            }
        }
    }
    // What opening changed needs no sync: done again on the next opening when it is lost.
    Changed = false;
    return true;
}

MessageJournal::AppendResult MessageJournal::Append(const QByteArray& message)
{
    size_t appended = 0;
    return Append(std::span<const QByteArray>(&message, 1), appended);
}

MessageJournal::AppendResult MessageJournal::Append(std::span<const QByteArray> messages, size_t& appended)
{
    appended = 0;
    const size_t room = MaxMessages - std::min(MaxMessages, Size());
    const size_t fitting = std::min(room, messages.size());
    const AppendResult beyond = fitting < messages.size() ? AppendResult::Full : AppendResult::Appended;
    if (JournalFd < 0) {
        Memory.insert(Memory.end(), messages.begin(), messages.begin() + std::ptrdiff_t(fitting));
        appended = fitting;
        Changed = Changed || fitting > 0;
        return beyond;
    }
    const QString journalPath = PathIn(Dir, JournalName);
    // Up to the first message that is too long, which fails alone.
    size_t count = 0;
    uint64_t bytes = 0;
    for (; count < fitting; ++count) {
        const uint64_t size = uint64_t(messages[count].size());
        if (size > MaxMessageSize)
            break;
        bytes += EntryHeaderSize + size;
    }
    if (count > 0) {
        // The messages in one write: each is in the file completely or, after a crash, the last
        // one there is cut short at the end, where opening drops it with what follows.
        QByteArray entries(qsizetype(bytes), Qt::Uninitialized);
        char* out = entries.data();
        for (size_t i = 0; i < count; ++i) {
            const QByteArray& message = messages[i];
            const size_t size = size_t(message.size());
            PutLe32(out, uint32_t(size));
            PutLe32(out + 4, Fnv1a(message.constData(), size));
            std::memcpy(out + EntryHeaderSize, message.constData(), size);
            out += EntryHeaderSize + size;
        }
        if (const int code = WriteAll(JournalFd, entries.constData(), size_t(entries.size()), End)) {
            // Some of it may be there; the next message goes to the same place anyway.
            Truncate(JournalFd, End);
            Error = QLatin1String("Cannot ") + Failure("write", journalPath, code);
            return AppendResult::Failed;
        }
        for (size_t i = 0; i < count; ++i) {
            Offsets.push_back(End);
            End += EntryHeaderSize + uint64_t(messages[i].size());
        }
        KeepRecent(messages.first(count));
        Changed = true;
        appended = count;
    }
    if (count < fitting) {
        Error = QStringLiteral("Cannot write \"%1\": a message of %2 bytes is longer than the %3 bytes allowed")
                    .arg(journalPath)
                    .arg(messages[count].size())
                    .arg(MaxMessageSize);
        return AppendResult::Failed;
    }
    return beyond;
}

size_t MessageJournal::Size() const
{
    return JournalFd < 0 ? Memory.size() : Offsets.size();
}

std::vector<QByteArray> MessageJournal::Read(size_t index, size_t count)
{
    std::vector<QByteArray> messages;
    const size_t held = Size();
    if (index >= held)
        return messages;
    const size_t last = index + std::min(count, held - index);
    messages.reserve(last - index);
    if (JournalFd < 0) {
        messages.insert(messages.end(), Memory.begin() + std::ptrdiff_t(index),
                        Memory.begin() + std::ptrdiff_t(last));
        return messages;
    }
    // The newest ones from memory, the others from the file.
    const size_t firstRecent = Offsets.size() - Recent.size();
    const size_t fileLast = std::max(index, std::min(last, firstRecent));
    const auto endOf = [&](size_t i) { return i + 1 < Offsets.size() ? Offsets[i + 1] : End; };
    QByteArray block;
    for (size_t first = index; first < fileLast;) {
        // The messages lie one after the other: a block of them in one read.
        const uint64_t from = Offsets[first];
        size_t through = first;
        while (through + 1 < fileLast && endOf(through + 1) - from <= BlockSize)
            ++through;
        const uint64_t length = endOf(through) - from;
        block.resize(qsizetype(length));
        size_t done = 0;
        int code = ReadAll(JournalFd, block.data(), size_t(length), from, done);
        if (code == 0 && done < length)
            code = EIO;
        if (code != 0) {
            Error = QLatin1String("Cannot ") + Failure("read", PathIn(Dir, JournalName), code);
            return messages;
        }
        for (size_t i = first; i <= through; ++i) {
            const char* entry = block.constData() + (Offsets[i] - from);
            const uint64_t size = endOf(i) - Offsets[i] - EntryHeaderSize;
            if (Le32(entry) != size) {
                Error = QStringLiteral("Cannot read \"%1\": the message at byte %2 is damaged")
                            .arg(PathIn(Dir, JournalName))
                            .arg(Offsets[i]);
                return messages;
            }
            messages.emplace_back(entry + EntryHeaderSize, qsizetype(size));
        }
        first = through + 1;
    }
    for (size_t i = fileLast; i < last; ++i)
        messages.push_back(Recent[i - firstRecent]);
    return messages;
}

void MessageJournal::KeepRecent(std::span<const QByteArray> appended)
{
    for (const QByteArray& message : appended) {
        Recent.push_back(message); // shares the caller's bytes
        RecentSize += size_t(message.size());
    }
    while (RecentSize > RecentBytes) {
        RecentSize -= size_t(Recent.front().size());
        Recent.pop_front();
    }
}

void MessageJournal::Remove(size_t count)
{
    count = std::min(count, Size());
    if (count == 0)
        return;
    Changed = true;
    if (JournalFd < 0) {
        Memory.erase(Memory.begin(), Memory.begin() + std::ptrdiff_t(count));
        return;
    }
    Offsets.erase(Offsets.begin(), Offsets.begin() + std::ptrdiff_t(count));
    while (Recent.size() > Offsets.size()) {
        RecentSize -= size_t(Recent.front().size());
        Recent.pop_front();
    }
    // A head that is not written stays behind: those messages would come again, none is lost.
    if (const QString failure = WriteHead(Head()); !failure.isEmpty())
        Error = QLatin1String("Cannot ") + failure;
    Compact();
}

std::optional<QString> MessageJournal::Sync()
{
    if (JournalFd < 0 || (!Changed && !HeadStale)) {
        Changed = false;
        return std::nullopt;
    }
    if (HeadStale) {
        if (const QString failure = WriteHead(Head()); !failure.isEmpty()) {
            Error = QLatin1String("Cannot ") + failure;
            return Error;
        }
    }
    // The messages first, then the head: a crash between the two leaves the head before, which
    // only brings removed messages again.
    for (const auto& [fd, name] : {std::pair{JournalFd, JournalName}, std::pair{HeadFd, HeadName}}) {
        if (const int code = DataSync(fd)) {
            Error = QStringLiteral("Cannot write \"%1\" to the disk: %2")
                        .arg(PathIn(Dir, name), SystemMessage(code));
            return Error;
        }
    }
    Changed = false;
    return std::nullopt;
}

uint64_t MessageJournal::Head() const
{
    return Offsets.empty() ? End : Offsets.front();
}

QString MessageJournal::WriteHead(uint64_t offset)
{
    char head[HeadFileSize];
    PutLe64(head, Generation);
    PutLe64(head + 8, offset);
    PutLe64(head + 16, ~Generation);
    PutLe64(head + 24, ~offset);
    Changed = true;
    if (const int code = WriteAll(HeadFd, head, sizeof head, 0)) {
        HeadStale = true;
        return Failure("write", PathIn(Dir, HeadName), code);
    }
    HeadStale = false;
    return {};
}

// Empties the file down to its header. The file is cut first, then the head written: a crash in
// between leaves a head past the end, which means nothing is held. The generation goes up, so a
// head that fails to be written cannot later land among the messages appended next.
QString MessageJournal::Reset()
{
    if (const int code = Truncate(JournalFd, HeaderSize))
        return Failure("write", PathIn(Dir, JournalName), code);
    End = HeaderSize;
    char generation[8];
    PutLe64(generation, Generation + 1);
    // When this fails the old generation stays in the file, and the head written below matches it.
    if (WriteAll(JournalFd, generation, sizeof generation, sizeof Magic) == 0)
        ++Generation;
    return WriteHead(HeaderSize);
}

void MessageJournal::Compact()
{
    // Compaction only saves space: when it fails the file stays as it is, and nothing is lost.
    if (Offsets.empty()) {
        if (End > EmptyCompaction)
            Reset();
        return;
    }
    const uint64_t removed = Offsets.front() - HeaderSize;
    if (removed > RewriteCompaction && removed > (End - HeaderSize) / 2 && removed >= NextRewrite) {
        // A disk that is full would otherwise be copied to with every removal.
        NextRewrite = Rewrite() ? 0 : removed + RewriteCompaction;
    }
}

// Copies the messages held into a new file of the next generation and puts it in place of the old
// one. The head is written last: a crash before it leaves the head of the old generation, which
// does not count for the new file, so its messages are read from the start, exactly those held.
bool MessageJournal::Rewrite()
{
    const QString newPath = PathIn(Dir, NewJournalName);
    const QByteArray nativeNewPath = QFile::encodeName(newPath);
    const int fd = ::open(nativeNewPath.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const uint64_t generation = Generation + 1;
    char header[HeaderSize];
    std::memcpy(header, Magic, sizeof Magic);
    PutLe64(header + sizeof Magic, generation);
    bool done = WriteAll(fd, header, sizeof header, 0) == 0;
    const uint64_t from = Offsets.front();
    QByteArray block;
    for (uint64_t offset = from; done && offset < End;) {
        const uint64_t length = std::min(BlockSize, End - offset);
        block.resize(qsizetype(length));
        size_t got = 0;
        done = ReadAll(JournalFd, block.data(), size_t(length), offset, got) == 0 && got == length &&
               WriteAll(fd, block.constData(), size_t(length), HeaderSize + (offset - from)) == 0;
        offset += length;
    }
    done = done && DataSync(fd) == 0 &&
           ::rename(nativeNewPath.constData(), NativePathIn(Dir, JournalName).constData()) == 0;
    if (!done) {
        ::close(fd);
        ::unlink(nativeNewPath.constData());
        return false;
    }
    // Unsynced, the rename may be lost in a crash; the head of the new generation then does not
    // match the old file, whose messages all come again.
    SyncDirectory(Dir);
    ::close(JournalFd);
    JournalFd = fd;
    Generation = generation;
    const uint64_t shift = from - HeaderSize;
    for (uint64_t& offset : Offsets)
        offset -= shift;
    End -= shift;
    if (const QString failure = WriteHead(HeaderSize); !failure.isEmpty())
        Error = QLatin1String("Cannot ") + failure;
    return true;
}
