#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include "link/LineFramer.h"

// A serial port offering the few blocking-style calls the link uses, with short waits only.
// Every call first clears the error state, so LastErrorCode() describes the last call alone.
// Received bytes are collected as they arrive; lines end with CR LF.
class BlockSerial : public QObject
{
    Q_OBJECT

public:
    // A line longer than this is dropped; far above any real record.
    static constexpr qsizetype MaxLineLength = LineFramer::MaxLineLength;
    // Received bytes held at most, here and in the port each (over 20 s of a full line at 115200
    // baud): while this much waits unread, the rest stays with the system and a sender faster than
    // the reader is held back, instead of filling memory.
    static constexpr qsizetype MaxBacklog = 256 * 1024;

    explicit BlockSerial(QObject* parent = nullptr);
    ~BlockSerial() override;

    // "COMn" (any letter case) stands for /dev/ttyS(n-1); any other name is a device path, a
    // relative one taken from the working directory. The result is an absolute path (or empty).
    static QString DevicePath(const QString& portName);

    // Opens the device; false on failure, with the reason in LastErrorCode()/LastErrorText().
    bool Connect(const QString& portName);
    // Baud rate, data bits, parity ('N', 'E', 'O'), stop bits code (0 = one, 2 = two), flow control.
    void Config(int baud, int bits, char parity, int stop, bool softFlow, bool hardFlow);
    // Modem lines; a device without them (a pseudo-terminal) is not an error.
    void SetDTR(bool on);
    void SetRTS(bool on);

    bool IsOpen() const;
    // True when received input is waiting or arrives within the wait.
    bool CanRead(int timeoutMs);
    // The next CR LF ended line without its CR LF, or empty when the input pauses longer than the
    // wait before the CR LF; a partial line stays for later calls. A line longer than MaxLineLength
    // is dropped and comes back as its first bytes followed by "..."; the rest of it, up to its
    // CR LF, is then discarded as it arrives.
    QByteArray ReceiveLine(int timeoutMs);
    // True when a whole line (or an overlong partial one) is already received and waiting.
    bool HasLine() const;
    // The next whole line already received, without waiting; nothing when none waits.
    std::optional<QByteArray> TakeLine();
    // While records stream, the input is taken in batches: HoldInput leaves what arrives with the
    // system (no wake-up for it), TakeInput takes all of it now and watches the port again. A hang-up
    // while input is held is found by the next TakeInput; what the system held then is gone with
    // the device.
    void HoldInput();
    void TakeInput();
    bool InputHeld() const { return Held; }
    bool CanWrite(int timeoutMs);
    void SendOneByte(uint8_t byte);
    // Discards pending input and output.
    void PurgeBuffers();
    void Close();

    int LastErrorCode() const { return LastError; }

    // True when the device behind fd has gone: the other end hung up or the line failed.
    static bool IsHungUp(int fd);
    QString LastErrorText() const { return LastErrorMessage; }

Q_SIGNALS:
    // A whole line is waiting (emitted for each arrival of bytes while one or more whole lines wait).
    void LineReady();
    // The device went away while open (cable pulled, the other end of a pseudo-terminal closed);
    // the port is closed by then.
    void DeviceLost();

private:
    void BeginCall();
    void TakeError();
    void ReadAvailable();
    // Takes what the port kept back while the backlog was full, once it has gone down.
    void TakeKeptBack();
    void OnPortError(QSerialPort::SerialPortError error);
    // True when input arrived within the wait (all of it may have gone with a dropped line).
    bool WaitForInput(int timeoutMs);

    QSerialPort Port;
    LineFramer Lines;         // received bytes not yet returned as lines
    bool Lost = false;        // the device went away; the port is (being) closed
    bool ReadingStopped = false; // the port stopped watching for input after a read that found none
    bool Held = false;           // see HoldInput
    // Watches the port for input while it is not held.
    void WatchInput(bool on);
    int LastError = 0;
    QString LastErrorMessage;
};
