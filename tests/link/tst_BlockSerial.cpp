#include "link/BlockSerial.h"
#include "support/PseudoTerminal.h"

#include <atomic>
#include <memory>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include "model/MachineProtocol.h"

// The settings the logger gives the machine's port.
static void ConfigureAsTheMachine(BlockSerial& serial)
{
    using namespace MachineProtocol;
    serial.Config(LineBaud, LineDataBits, LineParity, LineStopBits, LineSoftwareFlow, LineHardwareFlow);
}

// A fresh temporary directory as the working directory while it lives.
class WorkingDirectory
{
public:
    WorkingDirectory() : Previous(QDir::currentPath())
    {
        Valid = Directory.isValid() && QDir::setCurrent(Path());
    }
    ~WorkingDirectory() { QDir::setCurrent(Previous); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    bool IsValid() const { return Valid; }
    // Without symlinks, as the process sees its working directory.
    QString Path() const { return QFileInfo(Directory.path()).canonicalFilePath(); }

private:
    QString Previous;
    QTemporaryDir Directory;
    bool Valid = false;
};

class TestBlockSerial : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // "<cwd>" in a path stands for the working directory.
    void DevicePath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::newRow("COM1") << "COM1"
                              << "/dev/ttyS0";
        QTest::newRow("lower case") << "com3"
                                    << "/dev/ttyS2";
        QTest::newRow("two digits") << "COM12"
                                    << "/dev/ttyS11";
        QTest::newRow("device path") << "/dev/ttyUSB0"
                                     << "/dev/ttyUSB0";
        QTest::newRow("symlink path") << "/tmp/demo/pourvex-machine.tty"
                                      << "/tmp/demo/pourvex-machine.tty";
        QTest::newRow("no number") << "COMx"
                                   << "<cwd>/COMx";
        QTest::newRow("COM0") << "COM0"
                              << "<cwd>/COM0";
        QTest::newRow("relative") << "pourvex-machine.tty"
                                  << "<cwd>/pourvex-machine.tty";
        QTest::newRow("relative symlink") << "demo/pourvex-machine.tty"
                                          << "<cwd>/demo/pourvex-machine.tty";
        QTest::newRow("dot") << "./demo/x.tty"
                             << "<cwd>/./demo/x.tty";
        QTest::newRow("device name alone") << "ttyUSB0"
                                           << "<cwd>/ttyUSB0";
        QTest::newRow("empty") << ""
                               << "";
    }
    void DevicePath()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        const WorkingDirectory cwd;
        QVERIFY(cwd.IsValid());
        QCOMPARE(BlockSerial::DevicePath(name), QString(path).replace(QLatin1String("<cwd>"), cwd.Path()));
    }

    // A relative name opens the device from the working directory, not from /dev/.
    void ConnectsByARelativeName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("in the working directory") << "pourvex-machine.tty";
        QTest::newRow("in a subdirectory") << "demo/x.tty";
    }
    void ConnectsByARelativeName()
    {
        QFETCH(QString, name);
        PseudoTerminal pty;
        QVERIFY(pty.IsOpen());
        const WorkingDirectory cwd;
        QVERIFY(cwd.IsValid());
        QVERIFY(QDir().mkpath(QFileInfo(name).path()));
        QVERIFY(QFile::link(pty.Path(), name));

        BlockSerial serial;
        QVERIFY2(serial.Connect(name), qPrintable(serial.LastErrorText()));
        QCOMPARE(serial.LastErrorCode(), 0);
        QVERIFY(serial.IsOpen());
        ConfigureAsTheMachine(serial);
        QCOMPARE(serial.LastErrorCode(), 0);
        QVERIFY(pty.Write("#1$\r\n"));
        QCOMPARE(serial.ReceiveLine(5000), QByteArray("#1$"));
        serial.SendOneByte('2');
        QCOMPARE(pty.Read(5000), QByteArray("2"));
        serial.Close();
    }

    void ConnectsAndConfiguresAPseudoTerminal()
    {
        PseudoTerminal pty;
        QVERIFY(pty.IsOpen());
        BlockSerial serial;
        QVERIFY(serial.Connect(pty.Path()));
        QCOMPARE(serial.LastErrorCode(), 0);
        ConfigureAsTheMachine(serial);
        QCOMPARE(serial.LastErrorCode(), 0);
        // A pseudo-terminal has no modem lines; that must not leave an error behind.
        serial.SetDTR(true);
        QCOMPARE(serial.LastErrorCode(), 0);
        serial.SetRTS(false);
        QCOMPARE(serial.LastErrorCode(), 0);
        QVERIFY(serial.CanWrite(1));
    }

    void ReceivesLinesEndedByCrLf()
    {
        PseudoTerminal pty;
        BlockSerial serial;
        QVERIFY(serial.Connect(pty.Path()));

        QVERIFY(pty.Write("#1$\r\nsecond\nhalf"));
        QVERIFY(serial.CanRead(1000));
        QCOMPARE(serial.ReceiveLine(1000), QByteArray("#1$"));
        // A lone LF does not end a line; the partial line waits for its CR LF.
        QCOMPARE(serial.ReceiveLine(20), QByteArray());
        QVERIFY(serial.LastErrorCode() != 0);
        QVERIFY(pty.Write("\r"));
        QCOMPARE(serial.ReceiveLine(20), QByteArray());
        QVERIFY(pty.Write("\nnext\r\n"));
        QCOMPARE(serial.ReceiveLine(1000), QByteArray("second\nhalf"));
        QCOMPARE(serial.LastErrorCode(), 0);
        QCOMPARE(serial.ReceiveLine(1000), QByteArray("next"));
        QVERIFY(!serial.CanRead(1));
        QCOMPARE(serial.LastErrorCode(), 0);
    }

    void SignalsWhenALineIsComplete()
    {
        PseudoTerminal pty;
        BlockSerial serial;
        QVERIFY(serial.Connect(pty.Path()));
        QSignalSpy ready(&serial, &BlockSerial::LineReady);

        QVERIFY(pty.Write("#partial"));
        QTest::qWait(50);
        QCOMPARE(ready.count(), 0);
        QVERIFY(!serial.HasLine());
        QVERIFY(pty.Write("$\r\n"));
        QVERIFY(ready.wait(2000));
        QVERIFY(serial.HasLine());
        QCOMPARE(serial.ReceiveLine(1), QByteArray("#partial$"));
        QVERIFY(!serial.HasLine());
    }

    // Held input stays with the system, announcing nothing; taking it gets all of it at once, in
    // order, and the port watches for input again.
    void HeldInputStaysWithTheSystemUntilTaken()
    {
        PseudoTerminal pty;
        BlockSerial serial;
        QVERIFY(serial.Connect(pty.Path()));
        QSignalSpy ready(&serial, &BlockSerial::LineReady);
        serial.HoldInput();
        QVERIFY(serial.InputHeld());
        QVERIFY(pty.Write("#1$\r\n#2$\r\n"));
        QTest::qWait(100);
        QCOMPARE(ready.count(), 0);
        QVERIFY(!serial.HasLine());
        QVERIFY(pty.Unread() > 0);

        serial.TakeInput();
        QVERIFY(!serial.InputHeld());
        QCOMPARE(pty.Unread(), 0);
        QCOMPARE(serial.TakeLine(), std::optional<QByteArray>("#1$"));
        QCOMPARE(serial.TakeLine(), std::optional<QByteArray>("#2$"));
        QCOMPARE(serial.TakeLine(), std::optional<QByteArray>());
        QVERIFY(pty.Write("#3$\r\n"));
        QVERIFY(ready.wait(2000));
        QCOMPARE(serial.TakeLine(), std::optional<QByteArray>("#3$"));
    }

    // A hang-up while the input is held is found when it is taken.
    void AHangUpWhileHeldIsFoundWhenTheInputIsTaken()
    {
        auto pty = std::make_unique<PseudoTerminal>();
        BlockSerial serial;
        QVERIFY(serial.Connect(pty->Path()));
        QSignalSpy lost(&serial, &BlockSerial::DeviceLost);
        serial.HoldInput();
        pty.reset();
        QTest::qWait(100);
        QCOMPARE(lost.count(), 0);
        serial.TakeInput();
        QVERIFY(lost.wait(2000));
        QVERIFY(!serial.IsOpen());
    }

    void LinesWaitingSurviveAPartialLineArrivingInPieces()
    {
        PseudoTerminal pty;
        BlockSerial serial;
        QVERIFY(serial.Connect(pty.Path()));
        QSignalSpy ready(&serial, &BlockSerial::LineReady);

        // Lines pile up unread (the reader is busy) while the next line arrives in pieces without
        // a CR LF: the waiting lines must neither merge into it nor go with it when it grows long.
        QVERIFY(pty.Write("#1$\r\n#2$\r\n#par"));
        QVERIFY(ready.wait(2000));
        QVERIFY(pty.Write("tial"));
        QVERIFY(ready.wait(2000));
        QVERIFY(serial.HasLine());
        QVERIFY(pty.Write("$\r\n"));
        QVERIFY(ready.wait(2000));
        QCOMPARE(serial.ReceiveLine(1), QByteArray("#1$"));
        QCOMPARE(serial.ReceiveLine(1), QByteArray("#2$"));
        QCOMPARE(serial.ReceiveLine(1), QByteArray("#partial$"));

        QVERIFY(pty.Write("#3$\r\n#4$\r\nxx"));
        QVERIFY(ready.wait(2000));
        QVERIFY(pty.Write(QByteArray(BlockSerial::MaxLineLength + 100, 'x')));
        QVERIFY(ready.wait(2000));
        QVERIFY(pty.Write("\r\n#5$\r\n"));
        QVERIFY(ready.wait(2000));
        QCOMPARE(serial.ReceiveLine(1), QByteArray("#3$"));
        QCOMPARE(serial.ReceiveLine(1), QByteArray("#4$"));
        QCOMPARE(serial.ReceiveLine(1), QByteArray(64, 'x') + "...");
        QCOMPARE(serial.ReceiveLine(1000), QByteArray("#5$"));
        QVERIFY(!serial.HasLine());
    }

    void HoldsBackASenderFasterThanTheReader()
    {
        PseudoTerminal pty;
        BlockSerial serial;
        QVERIFY(serial.Connect(pty.Path()));

        // Far more lines than the backlog, the port and the system hold together.
        QByteArray stream;
        const int lines = 400000;
        for (int i = 0; i < lines; ++i)
            stream += '#' + QByteArray::number(i) + "$\r\n";

        qsizetype sent = 0;
        const auto sendMore = [&] {
            const ssize_t n =
                ::write(pty.MasterFd(), stream.constData() + sent, size_t(stream.size() - sent));
            if (n > 0)
                sent += n;
            return n > 0;
        };

        // Nobody takes lines: the sender must come to a stop instead of the reader taking it all.
        for (int idle = 0; sent < stream.size() && idle < 20;) {
            if (sendMore()) {
                idle = 0;
                continue;
            }
            ++idle;
            QCoreApplication::processEvents(QEventLoop::AllEvents); // the port reads here
            pollfd p{pty.MasterFd(), POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
        QVERIFY2(sent < stream.size() / 2, qPrintable(QStringLiteral("%1 bytes taken").arg(sent)));

        // Taking the lines lets the sender go on, and every line arrives once, in order.
        for (int i = 0; i < lines; ++i) {
            if (sent < stream.size())
                sendMore();
            const QByteArray line = serial.ReceiveLine(1000);
            if (line != '#' + QByteArray::number(i) + '$')
                QFAIL(
                    qPrintable(QStringLiteral("line %1 reads \"%2\"").arg(i).arg(QString::fromLatin1(line))));
        }
        QVERIFY(!serial.HasLine());
    }

    void DropsAnOverlongPartialLine()
    {
        PseudoTerminal pty;
        BlockSerial serial;
        QVERIFY(serial.Connect(pty.Path()));
        QSignalSpy ready(&serial, &BlockSerial::LineReady);

        const QByteArray junk(BlockSerial::MaxLineLength + 100, '#');
        QVERIFY(pty.Write(junk));
        QTRY_VERIFY_WITH_TIMEOUT(serial.HasLine(), 2000);
        const QByteArray dropped = serial.ReceiveLine(1);
        QCOMPARE(dropped, QByteArray(64, '#') + "...");
        // The rest of that line goes too, up to its CR LF (here split over two writes).
        QVERIFY(pty.Write(QByteArray(3000, '#') + "$\r"));
        QTest::qWait(20);
        QVERIFY(pty.Write("\n#ok$\r\n"));
        QCOMPARE(serial.ReceiveLine(1000), QByteArray("#ok$"));

        // A whole line that is far too long is dropped the same way.
        QVERIFY(pty.Write(QByteArray(BlockSerial::MaxLineLength + 10, 'y') + "$\r\n#next$\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(serial.HasLine(), 2000);
        QCOMPARE(serial.ReceiveLine(1000), QByteArray(64, 'y') + "...");
        QCOMPARE(serial.ReceiveLine(1000), QByteArray("#next$"));
    }

    // Where the end of a dropped overlong line falls against the reads must not matter: the line
    // after it arrives whole.
    void KeepsTheLineAfterADroppedOne_data()
    {
        QTest::addColumn<QByteArray>("before");    // received when the overlong line is dropped
        QTest::addColumn<QByteArrayList>("later"); // written one by one afterwards
        const QByteArray junk(BlockSerial::MaxLineLength + 100, '#');
        QTest::newRow("CR before the drop, LF after") << junk + "\r" << QByteArrayList{"\n#ok$\r\n"};
        QTest::newRow("CR LF after the drop") << junk << QByteArrayList{"$\r\n#ok$\r\n"};
        QTest::newRow("CR and LF in writes of their own") << junk << QByteArrayList{"$\r", "\n#ok$\r\n"};
        QTest::newRow("lone CR before the drop") << junk + "\r" << QByteArrayList{"x\r\n#ok$\r\n"};
    }
    void KeepsTheLineAfterADroppedOne()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArrayList, later);
        PseudoTerminal pty;
        BlockSerial serial;
        QVERIFY(serial.Connect(pty.Path()));

        QVERIFY(pty.Write(before));
        // All of it received, so the drop sees its last byte.
        QTRY_COMPARE_WITH_TIMEOUT(serial.HasLine() && pty.Unread() == 0, true, 2000);
        QCOMPARE(serial.ReceiveLine(0), QByteArray(64, '#') + "...");
        for (const QByteArray& bytes : later) {
            QVERIFY(pty.Write(bytes));
            QTest::qWait(20);
        }
        QCOMPARE(serial.ReceiveLine(1000), QByteArray("#ok$"));
        QVERIFY(!serial.HasLine());
    }

    void SendsOneByte()
    {
        PseudoTerminal pty;
        BlockSerial serial;
        QVERIFY(serial.Connect(pty.Path()));
        ConfigureAsTheMachine(serial);
        QVERIFY(serial.CanWrite(1));
        serial.SendOneByte('3');
        QCOMPARE(serial.LastErrorCode(), 0);
        QCOMPARE(pty.Read(1000), QByteArray("3"));
    }

    void PurgeDiscardsPendingInput()
    {
        PseudoTerminal pty;
        BlockSerial serial;
        QVERIFY(serial.Connect(pty.Path()));
        QVERIFY(pty.Write("old\r\n"));
        QVERIFY(serial.CanRead(1000));
        serial.PurgeBuffers();
        QVERIFY(!serial.HasLine());
        QVERIFY(pty.Write("new\r\n"));
        QCOMPARE(serial.ReceiveLine(1000), QByteArray("new"));
    }

    void MissingDeviceFailsQuietly()
    {
        BlockSerial serial;
        QVERIFY(!serial.Connect(QStringLiteral("/dev/pourvex-no-such-device")));
        QVERIFY(serial.LastErrorCode() != 0);
        QVERIFY(!serial.LastErrorText().isEmpty());
        QVERIFY(!serial.CanRead(1));
        QVERIFY(!serial.CanWrite(1));
        QVERIFY(serial.LastErrorCode() != 0);
        QCOMPARE(serial.ReceiveLine(1), QByteArray());
        serial.PurgeBuffers();
        serial.Close();
    }

    void ReportsALostDevice()
    {
        PseudoTerminal pty;
        BlockSerial serial;
        QVERIFY(serial.Connect(pty.Path()));
        QSignalSpy lost(&serial, &BlockSerial::DeviceLost);
        pty.CloseSlave();
        pty.CloseMaster();
        QVERIFY(lost.wait(2000));
    }

    // Whole lines received before the device went away are still read after it, in order; a line
    // the loss cut off is dropped.
    void LinesReceivedBeforeALossAreStillRead()
    {
        auto pty = std::make_unique<PseudoTerminal>();
        BlockSerial serial;
        QVERIFY(serial.Connect(pty->Path()));
        QSignalSpy ready(&serial, &BlockSerial::LineReady);
        QSignalSpy lost(&serial, &BlockSerial::DeviceLost);
        QVERIFY(pty->Write("#1$\r\n#2$\r\n#3$\r\n#cut"));
        QVERIFY(ready.wait(2000));
        pty.reset();
        QVERIFY(lost.wait(2000));
        QVERIFY(!serial.IsOpen());
        for (const QByteArray& expected : {QByteArray("#1$"), QByteArray("#2$"), QByteArray("#3$")}) {
            QVERIFY(serial.CanRead(1));
            QCOMPARE(serial.ReceiveLine(1), expected);
        }
        QVERIFY(!serial.HasLine());
        QVERIFY(!serial.CanRead(1));
        QCOMPARE(serial.ReceiveLine(1), QByteArray());
        QVERIFY(serial.LastErrorCode() != 0);
    }

    void TellsAHungUpLineFromAQuietOne()
    {
        PseudoTerminal pty;
        const int slave = ::open(QFile::encodeName(pty.Path()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(slave >= 0);
        QVERIFY(!BlockSerial::IsHungUp(slave)); // nothing to read
        QVERIFY(pty.Write("#1$\r\n"));
        QTest::qWait(20);
        QVERIFY(!BlockSerial::IsHungUp(slave)); // input waiting
        pty.CloseSlave();
        pty.CloseMaster();
        QVERIFY(BlockSerial::IsHungUp(slave));
        ::close(slave);
    }

    void InputTakenByAnotherReaderIsNoLostDevice()
    {
        // A second reader on the same line takes input between the port's wake-up and its read:
        // the port's read then finds nothing, as when a wait for input has read it already.
        PseudoTerminal pty;
        BlockSerial serial;
        QVERIFY(serial.Connect(pty.Path()));
        QSignalSpy lost(&serial, &BlockSerial::DeviceLost);
        const int other = ::open(QFile::encodeName(pty.Path()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(other >= 0);
        std::atomic<bool> done = false;
        std::thread thief([&] {
            char buffer[64];
            while (!done.load())
                (void)::read(other, buffer, sizeof buffer);
        });
        for (int i = 0; i < 300 && lost.isEmpty(); ++i) {
            QVERIFY(pty.Write("x"));
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
        QTest::qWait(20);
        done = true;
        thief.join();
        ::close(other);
        QCOMPARE(lost.count(), 0);
        QVERIFY(serial.IsOpen());
        // The port still tells of input and reads it.
        serial.PurgeBuffers();
        QSignalSpy ready(&serial, &BlockSerial::LineReady);
        QVERIFY(pty.Write("#ok$\r\n"));
        QVERIFY(ready.wait(2000));
        QCOMPARE(serial.ReceiveLine(1), QByteArray("#ok$"));
    }
};

QTEST_GUILESS_MAIN(TestBlockSerial)
#include "tst_BlockSerial.moc"
