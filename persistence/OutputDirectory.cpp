#include "persistence/OutputDirectory.h"

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

namespace OutputDirectory {
namespace {

// Creates, writes, closes and deletes a temporary file: permission bits alone do not tell whether
// writing works (root ignores them, a read-only mount or a full disk does not show in them).
bool CanWriteIn(const QString& directory)
{
    QString pattern = directory;
    if (!pattern.endsWith(QLatin1Char('/')))
        pattern += QLatin1Char('/');
    pattern += QStringLiteral(".pourvex-write-test-XXXXXX");
    QByteArray path = QFile::encodeName(pattern);

    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    static constexpr char Probe[] = "pourvex\n";
    const bool written = ::write(fd, Probe, sizeof Probe - 1) == static_cast<ssize_t>(sizeof Probe - 1);
    const bool closed = ::close(fd) == 0;
    const bool deleted = ::unlink(path.constData()) == 0;
    return written && closed && deleted;
}

} // namespace

Status Check(const QString& pathText)
{
    // QFileInfo rather than QDir: QDir would take an empty text for the working directory.
    if (!QFileInfo(pathText).isDir())
        return Status::Missing;
    return CanWriteIn(pathText) ? Status::Ok : Status::NotWritable;
}

QString Message(Status status)
{
    switch (status) {
    case Status::Missing:
        return QString::fromLatin1(MissingMessage);
    case Status::NotWritable:
        return QString::fromLatin1(NotWritableMessage);
    case Status::Ok:
        break;
    }
    return {};
}

} // namespace OutputDirectory
