#pragma once

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

// A small file system of its own (tmpfs), mounted for a test, that can be filled up and freed again,
// so saves meet a real full disk. Mounting takes root: IsMounted() is false otherwise, and the test
// skips. Unmounted (lazily, so a descriptor still open does not stop it) when it goes.
class SmallFileSystem
{
public:
    SmallFileSystem(const QString& mountPoint, int megabytes) : Path(mountPoint)
    {
        if (!QDir().mkpath(mountPoint))
            return;
        const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0755";
        Mounted = ::geteuid() == 0 &&
                  ::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, options.c_str()) == 0;
    }

    ~SmallFileSystem()
    {
        if (Mounted)
            ::umount2(QFile::encodeName(Path).constData(), MNT_DETACH);
    }

    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool IsMounted() const { return Mounted; }
    QString FilePath(const QString& name) const { return Path + u'/' + name; }

    // Takes every free block with a file of its own, until a write meets "no space left".
    bool Fill()
    {
        const int fd = ::open(QFile::encodeName(Filler()).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const std::vector<char> block(64 * 1024, 'x');
        for (size_t size = block.size(); size > 0;) {
            const ssize_t written = ::write(fd, block.data(), size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0) {
                if (errno != ENOSPC)
                    break;
                size /= 2; // the last blocks, down to a byte
            }
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }

    // Gives back what Fill took.
    bool Free() { return QFile::remove(Filler()); }

private:
    QString Filler() const { return FilePath(QStringLiteral(".filler")); }

    QString Path;
    bool Mounted = false;
};
