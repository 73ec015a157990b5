#pragma once

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

// Permission bits do not bind root, and the tests run as root in CI. So an operation that must meet
// them runs in a child process that has become the user nobody first (when the tests run as another
// user, the child stays that user, whom the bits bind already). The places it works in are handed to
// that user, so the owner's bits of their mode are exactly the rights it has.
// Header only: the test folder builds nothing but its *Test.cpp files.
namespace Unprivileged {

inline constexpr uid_t NobodyUid = 65534;
inline constexpr gid_t NobodyGid = 65534;

inline bool IsRoot()
{
    return ::geteuid() == 0;
}

// The user the child runs as.
inline uid_t Uid()
{
    return IsRoot() ? NobodyUid : ::geteuid();
}

inline gid_t Gid()
{
    return IsRoot() ? NobodyGid : ::getegid();
}

// Runs body in a child process as the unprivileged user and returns what body reports: empty for
// success, else what went wrong. A child that cannot drop its rights or ends abnormally reports that.
inline std::string Run(const std::function<std::string()>& body)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return std::string("pipe: ") + std::strerror(errno);
    const pid_t child = ::fork();
    if (child < 0) {
        const int code = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return std::string("fork: ") + std::strerror(code);
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string report;
        if (IsRoot() &&
            (::setgroups(0, nullptr) != 0 || ::setgid(NobodyGid) != 0 || ::setuid(NobodyUid) != 0))
            report = std::string("cannot become nobody: ") + std::strerror(errno);
        else
            report = body();
        for (size_t done = 0; done < report.size();) {
            const ssize_t n = ::write(pipeFds[1], report.data() + done, report.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        report.append(buffer, size_t(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report += "; the child ended abnormally";
    return report;
}

// Gives a file or directory to the unprivileged user with the given mode while it lives, then gives
// it back to its owner with full rights for the owner, so the temporary directory can be removed.
class HandedOver
{
public:
    HandedOver(const QString& path, mode_t mode) : Path(QFile::encodeName(path))
    {
        struct stat info = {};
        Done = ::stat(Path.constData(), &info) == 0;
        if (!Done)
            return;
        OwnerUid = info.st_uid;
        OwnerGid = info.st_gid;
        Done = ::chown(Path.constData(), Uid(), Gid()) == 0 && ::chmod(Path.constData(), mode) == 0;
    }

    ~HandedOver()
    {
        if (::chown(Path.constData(), OwnerUid, OwnerGid) != 0 || ::chmod(Path.constData(), 0700) != 0)
            ADD_FAILURE() << "cannot give " << Path.constData() << " back: " << std::strerror(errno);
    }

    HandedOver(const HandedOver&) = delete;
    HandedOver& operator=(const HandedOver&) = delete;

    bool IsDone() const { return Done; }

private:
    QByteArray Path;
    uid_t OwnerUid = 0;
    gid_t OwnerGid = 0;
    bool Done = false;
};

} // namespace Unprivileged
