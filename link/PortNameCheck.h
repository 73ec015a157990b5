#pragma once

#include <QString>

// The check made before a port is opened: can the name the operator gave be a serial port at all?
namespace PortNameCheck {

enum class Status
{
    Ok,
    Blank,     // empty, or spaces only
    Directory, // the name leads to a directory
    PlainFile, // the name leads to a regular file
};

// Looks at the device path the name stands for (see BlockSerial::DevicePath), its links followed.
// A path where nothing is yet is Ok: a device not plugged in is the opening's business, and the
// headless logger waits for it.
Status Check(const QString& portName);

// The message for a status, naming the port and where it leads; empty for Ok.
QString Message(Status status, const QString& portName);

} // namespace PortNameCheck
