/*
 * Feeds generated lines into the master of a pseudo-terminal from a worker thread, in blocks, and
 * takes in what comes back. Run gathers the lines, Flush writes them and waits while the terminal
 * is full, and Drain empties the other direction. The counters are atomic so that other threads
 * can follow the progress.
 */
#include "SoakFeeder.h"

#include <cerrno>

#include "SoakStream.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Lines are gathered into blocks of about this size: one write per block instead of per line.
constexpr qsizetype WriteBlock = 16 * 1024;

} // namespace

SoakFeeder::SoakFeeder()
{
    char name[256] = {};
    if (openpty(&Master, &Slave, name, nullptr, nullptr) != 0) {
        Master = Slave = -1;
        return;
    }
    // Raw at once, or lines written before the port opens are echoed and their CR turned to LF.
    termios tio{};
    tcgetattr(Slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(Slave, TCSANOW, &tio);
    // Non-blocking, so that Drain ends when nothing is left to read and Flush can poll both
    // directions instead of hanging in write.
    fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
    SlavePath = QString::fromLocal8Bit(name);
}

SoakFeeder::~SoakFeeder()
{
    // The thread uses Master, so it must end before the descriptors are closed.
    Join();
    if (Slave >= 0)
        ::close(Slave);
    if (Master >= 0)
        ::close(Master);
}

void SoakFeeder::Start(uint32_t seed, size_t count)
{
    Join();
    LinesWritten = 0;
    Done = false;
    Thread = std::thread([this, seed, count] { Run(seed, count); });
}

void SoakFeeder::Join()
{
    if (Thread.joinable())
        Thread.join();
}

void SoakFeeder::Run(uint32_t seed, size_t count)
{
    SoakStream stream(seed, count);
    SoakStream::Line line;
    QByteArray pending;
    pending.reserve(WriteBlock + SoakStream::OverlongMax + 256);
    size_t lines = 0;
    while (stream.Next(line)) {
        pending += line.Wire;
        ++lines;
        if (pending.size() >= WriteBlock) {
            if (!Flush(pending))
                break;
            // Updated only after the flush, so lines still in pending are not counted: at 100
            // bytes a line it first becomes 164, with 16400 bytes written.
            LinesWritten.store(lines, std::memory_order_release);
        }
    }
    if (Flush(pending))
        LinesWritten.store(lines, std::memory_order_release);
    Done = true;
}

bool SoakFeeder::Flush(QByteArray& pending)
{
    qsizetype done = 0;
    while (done < pending.size()) {
        const ssize_t n = ::write(Master, pending.constData() + done, size_t(pending.size() - done));
        if (n > 0) {
            done += n;
            BytesWritten += uint64_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // Waits up to 100 ms for room or for incoming bytes, then the loop tries the rest again
        // from done.
        pollfd p{Master, POLLOUT | POLLIN, 0};
        ::poll(&p, 1, 100);
        if (p.revents & POLLIN)
            Drain();
    }
    pending.resize(0); // keeps the block's capacity
    Drain();
    return true;
}

void SoakFeeder::Drain()
{
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::read(Master, buffer, sizeof buffer)) > 0)
        BytesReceived += uint64_t(n);
}
