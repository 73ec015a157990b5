#pragma once

#include <array>

#include <signal.h>

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into one Qt signal on the event loop, so that a logout, a
// shutdown, `systemctl stop` or `kill` ends the program in order instead of killing it. The signal
// handler itself only writes the signal's number into a pipe, the one thing it may safely do; a
// socket notifier reads it on the thread that owns this object.
//
// The first of these signals gives ShutdownAsked once and puts all three back to their default
// action: a second one while the shutdown runs ends the process at once. A signal that was ignored
// when the program started (nohup) stays ignored. One object at a time; its end restores the
// actions that were set before it.
class ShutdownSignals : public QObject
{
    Q_OBJECT

public:
    explicit ShutdownSignals(QObject* parent = nullptr);
    ~ShutdownSignals() override;
    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

    static constexpr std::array<int, 3> Watched{SIGTERM, SIGINT, SIGHUP};

Q_SIGNALS:
    // Once, for the first signal received; signalNumber is that signal.
    void ShutdownAsked(int signalNumber);

private:
    void ReadPipe();

    std::array<int, 2> Pipe{-1, -1}; // read end, write end
    std::array<struct sigaction, Watched.size()> Previous{};
    std::array<bool, Watched.size()> Installed{};
    QSocketNotifier* Notifier = nullptr;
    bool Asked = false;
};
