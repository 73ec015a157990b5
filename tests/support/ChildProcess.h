#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// A program the test runs (a broker, a command-line client), started with fork and exec rather than
// QProcess: ThreadSanitizer follows a fork, but loses track of the locks of the test's own threads
// after Qt's way of starting a process. The child ends with the test, even when the test is killed,
// so no broker outlives it holding its output open.
class ChildProcess
{
public:
    enum class Output
    {
        Discard, // standard output to /dev/null
        Capture  // standard output to a pipe, read with Read
    };

    // program: a name found on PATH (and /usr/sbin) or a path. Standard error stays the test's.
    ChildProcess(const QString& program, const QStringList& arguments, Output output = Output::Discard)
    {
        QString path = program.contains(u'/') ? program
                                              : QStandardPaths::findExecutable(program, {QStringLiteral("/usr/bin"),
                                                                                        QStringLiteral("/usr/sbin"),
                                                                                        QStringLiteral("/bin")});
        if (path.isEmpty())
            path = QStandardPaths::findExecutable(program);
        if (path.isEmpty())
            return;
        std::vector<std::string> words{path.toStdString()};
        for (const QString& argument : arguments)
            words.push_back(argument.toStdString());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        int pipeFds[2] = {-1, -1};
        if (output == Output::Capture && pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        const pid_t parent = getpid();
        Pid = fork();
        if (Pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            const int out = output == Output::Capture ? pipeFds[1] : open("/dev/null", O_WRONLY);
            dup2(out, STDOUT_FILENO);
            int in = open("/dev/null", O_RDONLY);
            dup2(in, STDIN_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (output == Output::Capture) {
            close(pipeFds[1]);
            OutFd = pipeFds[0];
            fcntl(OutFd, F_SETFL, fcntl(OutFd, F_GETFL) | O_NONBLOCK);
        }
    }
    ~ChildProcess()
    {
        Kill();
        if (OutFd >= 0)
            close(OutFd);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return Pid > 0; }
    bool Running()
    {
        Reap(0);
        return Pid > 0 && !Status;
    }

    // What the program wrote since the last call; waits at most waitMs for something to come.
    QByteArray Read(int waitMs = 0)
    {
        QByteArray bytes;
        if (OutFd < 0)
            return bytes;
        pollfd fd{OutFd, POLLIN, 0};
        if (waitMs > 0)
            poll(&fd, 1, waitMs);
        char buffer[65536];
        ssize_t got;
        while ((got = read(OutFd, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, got);
        return bytes;
    }

    void Terminate() { Signal(SIGTERM); }
    void Kill()
    {
        Signal(SIGKILL);
        Wait(10000);
    }
    // The exit status once it has ended within timeoutMs (a signal counts as 128 + its number).
    std::optional<int> Wait(int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Pid > 0 && !Status) {
            Reap(0);
            if (Status || std::chrono::steady_clock::now() >= end)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Status;
    }

private:
    void Signal(int number)
    {
        if (Pid > 0 && !Status)
            kill(Pid, number);
    }
    void Reap(int flags)
    {
        if (Pid <= 0 || Status)
            return;
        int status = 0;
        if (waitpid(Pid, &status, WNOHANG | flags) == Pid)
            Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t Pid = -1;
    int OutFd = -1;
    std::optional<int> Status;
};
