#include "persistence/CsvLog.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

#include "persistence/DiskSync.h"

namespace CsvLog {
namespace {

constexpr char Separator = ',';
constexpr char LineEnd = '\n';

QString SystemMessage(int code)
{
    return QString::fromStdString(std::system_category().message(code));
}

Error MakeError(int code, const char* what, const QString& fileName)
{
    return {code, QStringLiteral("%1 \"%2\": %3").arg(QLatin1String(what), fileName, SystemMessage(code))};
}

char* PutLine(QStringEncoder& latin1, char* out, std::span<const QString, LogRow::ColumnCount> fields)
{
    bool first = true;
    for (const QString& field : fields) {
        if (!first)
            *out++ = Separator;
        first = false;
        out = latin1.appendToBuffer(out, field);
    }
    *out++ = LineEnd;
    return out;
}

// The whole save as one block, so it reaches the file in a single write instead of one per line.
// Latin-1 takes one byte per character, so the size is known before anything is converted.
QByteArray BuildBlock(const std::array<QString, LogRow::ColumnCount>* header,
                      std::span<const LogRow::Row> rows)
{
    qsizetype size = header ? LineLength(*header) : 0;
    for (const LogRow::Row& row : rows)
        size += LineLength(row);

    QByteArray block(size, Qt::Uninitialized);
    QStringEncoder latin1(QStringConverter::Latin1);
    char* out = block.data();
    if (header)
        out = PutLine(latin1, out, *header);
    for (const LogRow::Row& row : rows)
        out = PutLine(latin1, out, row);
    return block;
}

bool WriteAll(int fd, const QByteArray& block, int& code)
{
    const char* data = block.constData();
    size_t left = static_cast<size_t>(block.size());
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            code = errno;
            return false;
        }
        if (written == 0) { // not seen on regular files; avoid looping forever
            code = EIO;
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// Opens the file for appending, creating it when it does not exist. O_EXCL keeps a file that
// appears in between from being taken for ours (and later removed by a rollback).
int OpenForAppend(const QByteArray& path, bool& created)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) {
            created = false;
            return fd;
        }
        fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            created = fd >= 0;
            return fd;
        }
    }
    return -1;
}

// A new file's name is only durable once its directory has been synced too. File systems that
// cannot sync a directory say so with EINVAL; there is nothing more to do on them.
//
// A directory that takes files but may not be read (a drop box, mode -wx) cannot be opened for its
// sync: that ends in EACCES or EPERM. The file's own data is synced as always, only its name's
// durability cannot be forced there. That is accepted: failing the save would throw away rows that
// were written, and no save into such a directory could ever succeed.
int SyncDirectoryOf(const QString& fileName)
{
    const int dir =
        ::open(QFile::encodeName(QFileInfo(fileName).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errno == EACCES || errno == EPERM ? 0 : errno;
    int code = 0;
    if (::fsync(dir) != 0 && errno != EINVAL)
        code = errno;
    ::close(dir);
    return code;
}

// A second descriptor of the file for its sync on the sync's thread; closed unless handed over.
struct SyncDescriptor
{
    explicit SyncDescriptor(int fd) : Fd(fd) {}
    ~SyncDescriptor()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    SyncDescriptor(const SyncDescriptor&) = delete;
    SyncDescriptor& operator=(const SyncDescriptor&) = delete;
    int Release() { return std::exchange(Fd, -1); }
    int Fd;
};

// Appends the rollback's own failure to the message, since the file is then not as it was.
void NoteRollbackFailure(Error& error, int code)
{
    if (code != 0)
        error.Message += QStringLiteral("; the file could not be restored: ") + SystemMessage(code);
}

// The save itself: block(created) gives the bytes to write, with a header when this call creates the
// file.
template <typename Block>
std::optional<Error> AppendBlock(const QString& fileName, const Block& block, DiskSync* sync)
{
    const QByteArray path = QFile::encodeName(fileName);
    bool created = false;
    const int fd = OpenForAppend(path, created);
    if (fd < 0)
        return MakeError(errno, "Cannot open", fileName);

    // A failed save must leave the file as it was: the caller keeps its rows and saves them again
    // later, so bytes left behind by this attempt would be a partial line or rows written twice.
    // Remember where the file ended and cut it back there (or remove it) on any failure.
    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        Error error = MakeError(errno, "Cannot open", fileName);
        ::close(fd);
        if (created && ::unlink(path.constData()) != 0)
            NoteRollbackFailure(error, errno);
        return error;
    }
    const off_t originalSize = info.st_size;

    const QByteArray bytes = block(created);
    int code = 0;
    std::optional<Error> error;
    // The caller empties its table on success, so the rows must reach the disk: here, or on the
    // sync's own thread through a descriptor of its own.
    SyncDescriptor syncFd(sync ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1);
    if (!WriteAll(fd, bytes, code))
        error = MakeError(code, "Cannot write", fileName);
    else if (syncFd.Fd < 0 && ::fsync(fd) != 0)
        error = MakeError(errno, "Cannot write", fileName);
    if (error) {
        if (created ? ::unlink(path.constData()) != 0 : ::ftruncate(fd, originalSize) != 0)
            NoteRollbackFailure(*error, errno);
        ::close(fd);
        return error;
    }

    // Late write errors (network file systems) may only show here. The descriptor is released
    // even then, so the rollback goes through the name.
    if (::close(fd) != 0) {
        error = MakeError(errno, "Cannot close", fileName);
        if (created ? ::unlink(path.constData()) != 0 : ::truncate(path.constData(), originalSize) != 0)
            NoteRollbackFailure(*error, errno);
        return error;
    }

    if (created) {
        code = SyncDirectoryOf(fileName);
        if (code != 0) {
            error = MakeError(code, "Cannot write", fileName);
            if (::unlink(path.constData()) != 0)
                NoteRollbackFailure(*error, errno);
            return error;
        }
    }
    if (syncFd.Fd >= 0)
        sync->Sync(syncFd.Release(), fileName);
    return std::nullopt;
}

} // namespace

qsizetype LineLength(std::span<const QString, LogRow::ColumnCount> fields)
{
    qsizetype length = LogRow::ColumnCount; // nine separators and the line end
    for (const QString& field : fields)
        length += field.size();
    return length;
}

QString LogFileName(const QString& outputPath, const QString& connectStamp, const QString& unitText)
{
    QString name = outputPath;
    if (!name.endsWith(QLatin1Char('/')) && !name.endsWith(QLatin1Char('\\')))
        name += QLatin1Char('/');
    return name + connectStamp + QLatin1Char('-') + unitText + QStringLiteral(".csv");
}

std::optional<Error> Append(const QString& fileName, const std::array<QString, LogRow::ColumnCount>& header,
                            std::span<const LogRow::Row> rows, DiskSync* sync)
{
    return AppendBlock(
        fileName, [&](bool created) { return BuildBlock(created ? &header : nullptr, rows); }, sync);
}

std::optional<Error> AppendLines(const QString& fileName, const QByteArray& headerLine, const QByteArray& lines,
                                 DiskSync* sync)
{
    return AppendBlock(
        fileName, [&](bool created) { return created ? headerLine + '\n' + lines : lines; }, sync);
}

std::optional<Error> AppendBytes(const QString& fileName, const QByteArray& bytes, DiskSync* sync)
{
    return AppendBlock(fileName, [&](bool) { return bytes; }, sync);
}

} // namespace CsvLog
