#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "link/PortNameCheck.h"
#include "tests/persistence/QtPrinters.h"

namespace {

using PortNameCheck::Status;

TEST(PortNameCheck, OnlyWhatCannotBeAPortIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plainFile = dir.filePath(QStringLiteral("log.csv"));
    QFile file(plainFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString linkToDirectory = dir.filePath(QStringLiteral("to-dir"));
    ASSERT_TRUE(QFile::link(dir.path(), linkToDirectory));
    const QString linkToNothing = dir.filePath(QStringLiteral("unplugged"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone")), linkToNothing));

    struct Case
    {
        QString PortName;
        Status Expected;
    };
    const Case cases[] = {
        {QString(), Status::Blank},
        {QStringLiteral(" \t "), Status::Blank},
        {dir.path(), Status::Directory},
        {linkToDirectory, Status::Directory},
        {QStringLiteral("."), Status::Directory}, // the working directory
        {plainFile, Status::PlainFile},
        // A device that is not there (yet) is left to the opening, which waits for it.
        {dir.filePath(QStringLiteral("no-such-device")), Status::Ok},
        {linkToNothing, Status::Ok},
        {QStringLiteral("/dev/null"), Status::Ok}, // a device, if not a serial one: its open says so
        {QStringLiteral("COM1"), Status::Ok},       // /dev/ttyS0, whether it exists or not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.PortName.toStdString());
        EXPECT_EQ(PortNameCheck::Check(c.PortName), c.Expected);
        EXPECT_EQ(PortNameCheck::Message(c.Expected, c.PortName).isEmpty(), c.Expected == Status::Ok);
    }
}

TEST(PortNameCheck, MessagesNameThePortAndWhereItLeads)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("machine.tty"));
    ASSERT_TRUE(QFile::link(dir.path(), link));
    EXPECT_EQ(PortNameCheck::Message(Status::Directory, link),
              QStringLiteral("The interface port \"%1\" (%2) is a directory, not a serial port: choose or "
                             "type the interface port.")
                  .arg(link, QDir(dir.path()).canonicalPath()));
    EXPECT_EQ(PortNameCheck::Message(Status::Blank, QStringLiteral(" ")),
              QStringLiteral("No interface port is given: choose or type the interface port (for example "
                             "COM1 or /dev/ttyUSB0)."));
}

} // namespace
