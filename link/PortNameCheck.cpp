#include "link/PortNameCheck.h"

#include <QFileInfo>

#include "link/BlockSerial.h"

namespace PortNameCheck {
namespace {

// The port as the operator gave it, and the path it leads to when that reads otherwise.
QString Named(const QString& portName)
{
    const QString path = QFileInfo(BlockSerial::DevicePath(portName)).canonicalFilePath();
    if (path.isEmpty() || path == portName)
        return QStringLiteral("\"%1\"").arg(portName);
    return QStringLiteral("\"%1\" (%2)").arg(portName, path);
}

} // namespace

Status Check(const QString& portName)
{
    // An empty name would open the working directory.
    if (portName.trimmed().isEmpty())
        return Status::Blank;
    const QFileInfo target(BlockSerial::DevicePath(portName));
    if (target.isDir())
        return Status::Directory;
    if (target.isFile())
        return Status::PlainFile;
    return Status::Ok;
}

QString Message(Status status, const QString& portName)
{
    switch (status) {
    case Status::Blank:
        return QStringLiteral("No interface port is given: choose or type the interface port (for example "
                              "COM1 or /dev/ttyUSB0).");
    case Status::Directory:
        return QStringLiteral("The interface port %1 is a directory, not a serial port: choose or type the "
                              "interface port.")
            .arg(Named(portName));
    case Status::PlainFile:
        return QStringLiteral("The interface port %1 is a plain file, not a serial port: choose or type the "
                              "interface port.")
            .arg(Named(portName));
    case Status::Ok:
        break;
    }
    return {};
}

} // namespace PortNameCheck
