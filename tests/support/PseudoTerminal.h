#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// The machine's side of a serial line for tests: a pseudo-terminal whose slave the logger opens
// as its port, while the test reads and writes the master.
class PseudoTerminal
{
public:
    PseudoTerminal()
    {
        char name[256] = {};
        if (openpty(&Master, &Slave, name, nullptr, nullptr) != 0)
            return;
        // Raw at once, or lines written before the port opens are echoed and their CR turned to LF.
        termios tio{};
        tcgetattr(Slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(Slave, TCSANOW, &tio);
        SlavePath = QString::fromLocal8Bit(name);
        // Non-blocking, so a test that writes more than the line holds keeps its event loop going
        // (the logger under test may be reading on the same thread).
        fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
    }
    ~PseudoTerminal()
    {
        CloseSlave();
        CloseMaster();
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool IsOpen() const { return Master >= 0; }
    // The line settings the device side has now, as whoever opened the device set them.
    termios Mode() const
    {
        termios tio{};
        tcgetattr(Slave, &tio);
        return tio;
    }
    QString Path() const { return SlavePath; }
    int MasterFd() const { return Master; }

    bool Write(const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(Master, bytes.constData() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                if (QCoreApplication::instance())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                pollfd p{Master, POLLOUT, 0};
                ::poll(&p, 1, 5);
                continue;
            }
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    // Reads what the logger sent, waiting at most the given time for the first byte.
    QByteArray Read(int timeoutMs)
    {
        QByteArray out;
        pollfd p{Master, POLLIN, 0};
        while (::poll(&p, 1, out.isEmpty() ? timeoutMs : 0) > 0 && (p.revents & POLLIN)) {
            char buf[4096];
            const ssize_t n = ::read(Master, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, n);
        }
        return out;
    }

    // Bytes written here that the logger's port has not read yet.
    int Unread() const
    {
        int count = 0;
        return ::ioctl(Slave, FIONREAD, &count) == 0 ? count : -1;
    }

    // The slave stays open here too, so the master keeps working while the logger's port is closed.
    void CloseSlave()
    {
        if (Slave >= 0)
            ::close(Slave);
        Slave = -1;
    }
    // Like pulling the cable: the logger's side gets hang-up and read errors.
    void CloseMaster()
    {
        if (Master >= 0)
            ::close(Master);
        Master = -1;
    }

private:
    int Master = -1;
    int Slave = -1;
    QString SlavePath;
};
