#include "ShutdownSignals.h"

#include <atomic>
#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {

// The write end of the live object's pipe, for the handler; -1 while there is none.
std::atomic<int> WakeFd{-1};
// Which of ShutdownSignals::Watched the live object handles, for the handler.
std::atomic<bool> Handled[ShutdownSignals::Watched.size()];

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

// Runs in whatever thread the signal hits, between any two instructions: only async-signal-safe
// calls, no Qt, no allocation.
void OnSignal(int number)
{
    const int savedErrno = errno;
    // A second signal must end the process at once, not queue behind the first.
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    for (size_t i = 0; i < ShutdownSignals::Watched.size(); ++i) {
        if (Handled[i].load())
            sigaction(ShutdownSignals::Watched[i], &defaultAction, nullptr);
    }
    const int fd = WakeFd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // The pipe is non-blocking: a full pipe already holds a wake-up.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

ShutdownSignals::ShutdownSignals(QObject* parent) : QObject(parent)
{
    if (WakeFd.load() >= 0)
        throw std::logic_error("ShutdownSignals: one object at a time");
    if (::pipe2(Pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("ShutdownSignals: no pipe for the signal handler");
    Notifier = new QSocketNotifier(Pipe[0], QSocketNotifier::Read, this);
    connect(Notifier, &QSocketNotifier::activated, this, &ShutdownSignals::ReadPipe);
    WakeFd.store(Pipe[1]);

    struct sigaction action = {};
    action.sa_handler = &OnSignal;
    // The handler runs with all three blocked, so a second one waits until the defaults are back.
    sigemptyset(&action.sa_mask);
    for (const int number : Watched)
        sigaddset(&action.sa_mask, number);
    // Interrupted system calls resume: the rest of the program need not know about the signal.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < Watched.size(); ++i) {
        if (sigaction(Watched[i], nullptr, &Previous[i]) != 0)
            continue;
        // Ignored at start (nohup): the person who started the program asked for that.
        if (Previous[i].sa_handler == SIG_IGN)
            continue;
        Handled[i].store(true);
        Installed[i] = sigaction(Watched[i], &action, nullptr) == 0;
        if (!Installed[i])
            Handled[i].store(false);
    }
}

ShutdownSignals::~ShutdownSignals()
{
    for (size_t i = 0; i < Watched.size(); ++i) {
        if (!Installed[i])
            continue;
        Handled[i].store(false);
        // A signal that already put the default back was taken: the default stays.
        struct sigaction current = {};
        if (sigaction(Watched[i], nullptr, &current) == 0 && current.sa_handler == &OnSignal)
            sigaction(Watched[i], &Previous[i], nullptr);
    }
    WakeFd.store(-1);
    delete Notifier; // before its descriptor goes
    ::close(Pipe[1]);
    ::close(Pipe[0]);
}

void ShutdownSignals::ReadPipe()
{
    unsigned char bytes[16];
    ssize_t count = 0;
    int first = 0;
    while ((count = ::read(Pipe[0], bytes, sizeof bytes)) > 0 || (count < 0 && errno == EINTR)) {
        if (count > 0 && first == 0)
            first = bytes[0];
    }
    if (first == 0 || Asked)
        return;
    Asked = true;
    Q_EMIT ShutdownAsked(first);
}
