#include "link/BlockSerial.h"

#include <optional>
#include <utility>

#include <QDeadlineTimer>
#include <QDir>
#include <QSocketNotifier>

#include <poll.h>

BlockSerial::BlockSerial(QObject* parent) : QObject(parent)
{
    connect(&Port, &QSerialPort::readyRead, this, &BlockSerial::ReadAvailable);
    connect(&Port, &QSerialPort::errorOccurred, this, &BlockSerial::OnPortError);
    // A full read buffer makes the port stop reading from the device until it is read from.
    Port.setReadBufferSize(MaxBacklog);
}

BlockSerial::~BlockSerial() = default;

QString BlockSerial::DevicePath(const QString& portName)
{
    if (portName.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)) {
        bool ok = false;
        const int number = portName.mid(3).toInt(&ok);
        if (ok && number >= 1)
            return QStringLiteral("/dev/ttyS%1").arg(number - 1);
    }
    // A relative path names a file from the working directory, as everywhere else; QSerialPort would
    // look for it under /dev/ instead.
    if (portName.isEmpty() || QDir::isAbsolutePath(portName))
        return portName;
    return QDir::current().absoluteFilePath(portName);
}

void BlockSerial::BeginCall()
{
    // Clearing announces itself to every listener even when there is nothing to clear.
    if (Port.error() != QSerialPort::NoError)
        Port.clearError();
    LastError = 0;
    LastErrorMessage.clear();
}

void BlockSerial::TakeError()
{
    const auto error = Port.error();
    if (error != QSerialPort::NoError) {
        LastError = static_cast<int>(error);
        LastErrorMessage = Port.errorString();
    }
}

bool BlockSerial::Connect(const QString& portName)
{
    BeginCall();
    Lines.Clear();
    Lost = false;
    ReadingStopped = false;
    Held = false;
    Port.setReadBufferSize(MaxBacklog);
    // An absolute path keeps QSerialPort from prefixing /dev/ to it.
    Port.setPortName(DevicePath(portName));
    if (!Port.open(QIODevice::ReadWrite)) {
        TakeError();
        if (LastError == 0) {
            LastError = static_cast<int>(QSerialPort::OpenError);
            LastErrorMessage = Port.errorString();
        }
        return false;
    }
    return true;
}

void BlockSerial::Config(int baud, int bits, char parity, int stop, bool softFlow, bool hardFlow)
{
    BeginCall();
    Port.setBaudRate(baud);
    Port.setDataBits(static_cast<QSerialPort::DataBits>(bits));
    Port.setParity(parity == 'E'   ? QSerialPort::EvenParity
                   : parity == 'O' ? QSerialPort::OddParity
                                   : QSerialPort::NoParity);
    Port.setStopBits(stop == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    Port.setFlowControl(hardFlow   ? QSerialPort::HardwareControl
                        : softFlow ? QSerialPort::SoftwareControl
                                   : QSerialPort::NoFlowControl);
    TakeError();
}

void BlockSerial::SetDTR(bool on)
{
    BeginCall();
    if (!Port.setDataTerminalReady(on) && Port.error() != QSerialPort::UnsupportedOperationError)
        TakeError();
    Port.clearError();
}

void BlockSerial::SetRTS(bool on)
{
    BeginCall();
    if (!Port.setRequestToSend(on) && Port.error() != QSerialPort::UnsupportedOperationError)
        TakeError();
    Port.clearError();
}

bool BlockSerial::IsOpen() const
{
    return Port.isOpen();
}

void BlockSerial::ReadAvailable()
{
    if (!Port.isOpen() || Held)
        return;
    // Enough lines wait already: the input stays in the port until they have been taken.
    if (Lines.Size() >= MaxBacklog)
        return;
    ReadingStopped = false;
    const QByteArray bytes = Port.readAll();
    if (bytes.isEmpty())
        return;
    Lines.Append(bytes);
    if (Lines.HasLine())
        Q_EMIT LineReady();
}

bool BlockSerial::IsHungUp(int fd)
{
    pollfd state{fd, POLLIN, 0};
    if (::poll(&state, 1, 0) < 0)
        return false;
    return (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void BlockSerial::OnPortError(QSerialPort::SerialPortError error)
{
    if ((error != QSerialPort::ReadError && error != QSerialPort::ResourceError) || !Port.isOpen() || Lost)
        return;
    // The port's notifier may fire for input that a wait for input has read already: the read then
    // finds nothing and is reported as failed too. The line is still there; taking it for
    // lost dropped the lines waiting here and reconnected half a second later.
    if (!IsHungUp(int(Port.handle()))) {
        // Qt stops watching the port after such a read; a read from it starts that again (now, or
        // once the backlog here has gone down).
        Port.clearError();
        ReadingStopped = true;
        QMetaObject::invokeMethod(this, &BlockSerial::ReadAvailable, Qt::QueuedConnection);
        return;
    }
    // A read that fails while open means the device is gone: the other end hung up (read gives
    // end of file) or the adapter was unplugged (EIO). The port's notifier would fire again and
    // again, so the port is closed, once this notification has unwound.
    Lost = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // What the port read before the loss is kept: its whole lines are still read.
            if (Port.isOpen())
                Lines.Append(Port.readAll());
            Port.close();
            Q_EMIT DeviceLost();
        },
        Qt::QueuedConnection);
}

void BlockSerial::HoldInput()
{
    if (!Port.isOpen() || Held)
        return;
    Held = true;
    // A port that may buffer a single byte takes no more from the system once it holds one, and
    // then stops watching; the port is told to stop watching at once as well, so input that
    // arrives meanwhile does not wake this thread even for that byte.
    Port.setReadBufferSize(1);
    WatchInput(false);
}

void BlockSerial::TakeInput()
{
    if (!Held)
        return;
    Held = false;
    if (!Port.isOpen())
        return;
    Port.setReadBufferSize(MaxBacklog);
    WatchInput(true);
    ReadAvailable();
    // What the system holds comes now, not in the next pass of the event loop: the batch that asks
    // for it handles it. A wait that finds nothing (or the device gone) ends this.
    while (Lines.Size() < MaxBacklog && Port.isOpen() && Port.waitForReadyRead(0))
        ReadAvailable();
    if (Port.error() == QSerialPort::TimeoutError)
        Port.clearError();
}

void BlockSerial::WatchInput(bool on)
{
    // The port's own input notifier; without it (another Qt) the held port still takes at most the
    // one byte, and only wakes for it once.
    for (QSocketNotifier* notifier : Port.findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly))
        if (notifier->type() == QSocketNotifier::Read && notifier->socket() == Port.handle())
            notifier->setEnabled(on);
}

void BlockSerial::TakeKeptBack()
{
    // The port announces no input it already holds: it must be fetched. Half the backlog leaves
    // lines to read meanwhile and spares a fetch per line.
    if (Lines.Size() < MaxBacklog / 2 && (Port.bytesAvailable() > 0 || ReadingStopped))
        ReadAvailable();
}

bool BlockSerial::WaitForInput(int timeoutMs)
{
    if (!Port.isOpen())
        return false;
    if (!Port.waitForReadyRead(timeoutMs) && Port.bytesAvailable() == 0)
        return false;
    ReadAvailable();
    return true;
}

bool BlockSerial::CanRead(int timeoutMs)
{
    BeginCall();
    // Whole lines received before the device went away are read as any others.
    if (Lines.HasLine())
        return true;
    if (!Port.isOpen()) {
        LastError = static_cast<int>(QSerialPort::NotOpenError);
        return false;
    }
    if (Lines.Size() > 0)
        return true;
    if (Port.bytesAvailable() > 0) {
        ReadAvailable();
        return Lines.Size() > 0;
    }
    const bool got = WaitForInput(timeoutMs);
    Port.clearError(); // a wait that ends without data is no failure
    return got;
}

bool BlockSerial::HasLine() const
{
    return Lines.HasLine();
}

std::optional<QByteArray> BlockSerial::TakeLine()
{
    std::optional<QByteArray> line = Lines.TakeLine();
    if (line && Port.isOpen())
        TakeKeptBack();
    return line;
}

QByteArray BlockSerial::ReceiveLine(int timeoutMs)
{
    BeginCall();
    if (!Port.isOpen()) {
        if (std::optional<QByteArray> line = Lines.TakeLine())
            return *std::move(line);
        LastError = static_cast<int>(QSerialPort::NotOpenError);
        return {};
    }
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (std::optional<QByteArray> line = Lines.TakeLine()) {
            TakeKeptBack();
            return *std::move(line);
        }
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0 || !WaitForInput(static_cast<int>(remaining))) {
            if (Port.error() == QSerialPort::NoError || Port.error() == QSerialPort::TimeoutError) {
                LastError = static_cast<int>(QSerialPort::TimeoutError);
                LastErrorMessage = QStringLiteral("Timeout");
            } else {
                TakeError();
            }
            return {};
        }
    }
}

bool BlockSerial::CanWrite(int timeoutMs)
{
    BeginCall();
    if (!Port.isOpen()) {
        LastError = static_cast<int>(QSerialPort::NotOpenError);
        return false;
    }
    // Output goes out as fast as the line takes it; only a backlog makes us wait.
    constexpr qint64 backlog = 4096;
    if (Port.bytesToWrite() < backlog)
        return true;
    Port.waitForBytesWritten(timeoutMs);
    Port.clearError();
    return Port.bytesToWrite() < backlog;
}

void BlockSerial::SendOneByte(uint8_t byte)
{
    BeginCall();
    const char c = static_cast<char>(byte);
    if (Port.write(&c, 1) != 1) {
        TakeError();
        return;
    }
    Port.flush();
    TakeError();
}

void BlockSerial::PurgeBuffers()
{
    BeginCall();
    Lines.Clear();
    if (Port.isOpen())
        Port.clear(QSerialPort::AllDirections);
    TakeError();
}

void BlockSerial::Close()
{
    BeginCall();
    if (Port.isOpen())
        Port.close();
    Lines.Clear();
}
