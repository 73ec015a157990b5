#include <signal.h>

#include <memory>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "model/LogRow.h"
#include "support/EventLoopWait.h"
#include "support/FillScript.h"
#include "support/PseudoTerminal.h"
#include "support/RecordText.h"
#include "support/SmallFileSystem.h"

namespace {

constexpr int Wait = 10000; // ms

QByteArrayList DataRows(const QString& directory)
{
    const QStringList files = QDir(directory).entryList({QStringLiteral("*.csv")}, QDir::Files);
    if (files.size() != 1)
        return {};
    QFile file(directory + u'/' + files.first());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArrayList lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (!lines.isEmpty())
        lines.removeFirst(); // the header
    return lines;
}

QByteArray ReadAll(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The real program without windows: no display at all, a machine on a pseudo-terminal behind a
// name that can point elsewhere, signals to end it.
class TestHeadless : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> Dir;
    std::unique_ptr<PseudoTerminal> Pty;
    std::unique_ptr<QProcess> Program;
    QByteArray Errors; // what the program wrote to standard error

    QString DeviceLink() const { return Dir->filePath(QStringLiteral("machine.tty")); }
    QString Logs() const { return Dir->filePath(QStringLiteral("logs")); }

    void Start(const QStringList& arguments)
    {
        Program = std::make_unique<QProcess>();
        Program->setProgram(QStringLiteral(POURVEX_DATALOGGER));
        Program->setArguments(arguments);
        Program->setWorkingDirectory(Dir->path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        Program->setProcessEnvironment(environment);
        connect(Program.get(), &QProcess::readyReadStandardError, this,
                [this] { Errors += Program->readAllStandardError(); });
        Program->start();
    }

    bool Told(const QByteArray& text, int times = 1)
    {
        return WaitFor([&] { return Errors.count(text) >= times; }, Wait);
    }

    // Records the port has taken are handled at once; a moment more lets the last one through.
    bool Send(int first, int count)
    {
        QByteArray lines;
        for (int i = first; i < first + count; ++i)
            lines += RecordText(ReadyRecord(i));
        if (!Pty->Write(lines) || !WaitFor([&] { return Pty->Unread() == 0; }, Wait))
            return false;
        QTest::qWait(300);
        return true;
    }

    // Writes the lines to the machine's side and waits until the logger has taken them all.
    bool SendLines(const QByteArray& lines)
    {
        if (!Pty->Write(lines) || !WaitFor([&] { return Pty->Unread() == 0; }, Wait))
            return false;
        QTest::qWait(300);
        return true;
    }

    int LinesTold() const { return int(Errors.count('\n')); }

    bool Plug()
    {
        Pty = std::make_unique<PseudoTerminal>();
        QFile::remove(DeviceLink());
        return Pty->IsOpen() && QFile::link(Pty->Path(), DeviceLink());
    }

    // SIGTERM, as the service manager stops it; the exit status.
    int Terminate()
    {
        ::kill(pid_t(Program->processId()), SIGTERM);
        if (!Program->waitForFinished(Wait) || Program->exitStatus() != QProcess::NormalExit)
            return -1;
        Errors += Program->readAllStandardError();
        return Program->exitCode();
    }

private Q_SLOTS:
    void init()
    {
        Dir = std::make_unique<QTemporaryDir>();
        QVERIFY(Dir->isValid());
        QVERIFY(QDir().mkpath(Logs()));
        Errors.clear();
    }

    void cleanup()
    {
        if (Program && Program->state() != QProcess::NotRunning) {
            Program->kill();
            Program->waitForFinished(Wait);
        }
        Program.reset();
        Pty.reset();
    }

    void LogsEveryRecordAndSavesThemAtSigterm()
    {
        QVERIFY(Plug());
        // Rows are saved every 1000: all of these are still held when the signal comes.
        Start({QStringLiteral("--headless"), QStringLiteral("--port"), DeviceLink(), QStringLiteral("--output-dir"),
               Logs(), QStringLiteral("--autosave"), QStringLiteral("1000")});
        QVERIFY2(Told("Status : CONNECTED"), Errors.constData());
        QVERIFY(Send(1, 60));
        QCOMPARE(Terminate(), 0);

        const QByteArrayList rows = DataRows(Logs());
        QCOMPARE(rows.size(), 60);
        for (int i = 0; i < 60; ++i)
            QVERIFY2(rows[i].contains(QByteArray(",") + QByteArray::number(i + 1) + ","), rows[i].constData());
        QVERIFY(Errors.contains("Status : DISCONNECTED"));
        QVERIFY(Errors.endsWith("pourvex-datalogger: stopped\n"));
        // Status changes only, never a line per record.
        QVERIFY2(Errors.count('\n') < 10, Errors.constData());
    }

    // A scripted machine's fills go to the fills file beside the log, with the batch and the
    // tolerance of the command line, and the fill under way at SIGTERM is written unfinished; the
    // log holds its rows as ever, and no line is told per fill.
    void FillsGoToTheFillsFileBesideTheLog()
    {
        QVERIFY(Plug());
        Start({QStringLiteral("--headless"), QStringLiteral("--port"), DeviceLink(), QStringLiteral("--output-dir"),
               Logs(), QStringLiteral("--autosave"), QStringLiteral("1000"), QStringLiteral("--batch"),
               QStringLiteral("Lot 7"), QStringLiteral("--tolerance"), QStringLiteral("5,10")});
        QVERIFY2(Told("Status : CONNECTED"), Errors.constData());
        for (const QByteArray& line : FillScript::Lines()) {
            QVERIFY(Pty->Write(line));
            QTest::qWait(FillScript::PaceMs);
        }
        QVERIFY(SendLines({}));
        QCOMPARE(Terminate(), 0);

        const QStringList files = QDir(Logs()).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
        QCOMPARE(files.size(), 2);
        // By name: the fills file first, then the log of the same stamp.
        QVERIFY2(files[0] == QString(files[1]).replace(QStringLiteral("-gr.csv"), QStringLiteral("-gr-fills.csv")),
                 qPrintable(files.join(u' ')));
        const QString problem = FillScript::FillsFileProblem(ReadAll(Logs() + u'/' + files[0]),
                                                             FillScript::ExpectedFields("Lot 7", true));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        // The log: a row per record, as without fills (its TIME aside).
        const std::vector<StatusRecord> records = FillScript::Records();
        QByteArrayList rows = ReadAll(Logs() + u'/' + files[1]).split('\n');
        QCOMPARE(rows.takeFirst(), QByteArray("TIME,CONTAINER NUMBER,WEIGHT,WEIGHT TARED,TARE,WEIGHT LIMIT,ACTION,"
                                              "FILL STATUS,DURATION,HOLD"));
        QCOMPARE(rows.takeLast(), QByteArray());
        QCOMPARE(rows.size(), qsizetype(records.size()));
        for (size_t i = 0; i < records.size(); ++i) {
            const LogRow::Row row = LogRow::Build(records[i], false, {});
            const QByteArray expected = QStringList(row.begin() + 1, row.end()).join(u',').toLatin1();
            QCOMPARE(rows[qsizetype(i)].mid(rows[qsizetype(i)].indexOf(',') + 1), expected);
        }
        QVERIFY2(!Errors.contains("fill"), Errors.constData());
    }

    void WaitsForTheDeviceAndFindsItAgainAfterALoss()
    {
        // The settings file gives the options; the device is not there yet.
        QFile settings(Dir->filePath(QStringLiteral("Settings.ini")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[Settings]\r\nInterfacePort=" + DeviceLink().toLocal8Bit() + "\r\nOutputPath=\"" +
                       Logs().toLocal8Bit() + "\"\r\nSaveEveryXMs=1\r\n");
        settings.close();
        Start({QStringLiteral("--headless")});
        QVERIFY2(Told("waiting for the device"), Errors.constData());

        QVERIFY(Plug());
        QVERIFY2(Told("Status : CONNECTED"), Errors.constData());
        QVERIFY(Send(1, 5));
        Pty->CloseMaster(); // the cable is pulled
        QVERIFY2(Told("Status : DEVICE LOST"), Errors.constData());
        QVERIFY(Plug());
        QVERIFY2(Told("Status : CONNECTED", 2), Errors.constData());
        QVERIFY(Send(6, 5));
        QCOMPARE(Terminate(), 0);

        // One connection, one file, every row in order.
        const QByteArrayList rows = DataRows(Logs());
        QCOMPARE(rows.size(), 10);
        for (int i = 0; i < 10; ++i)
            QVERIFY2(rows[i].contains(QByteArray(",") + QByteArray::number(i + 1) + ","), rows[i].constData());
        QCOMPARE(Errors.count("waiting for the device"), 1);
    }

    // Framed records too short to decode, between good ones: told when they start and once they are
    // over (none for a while), with their count, never a line or two each.
    void RecordsThatCannotBeHandledAreToldWithACount()
    {
        QVERIFY(Plug());
        Start({QStringLiteral("--headless"), QStringLiteral("--port"), DeviceLink(), QStringLiteral("--no-log")});
        QVERIFY2(Told("Status : CONNECTED"), Errors.constData());
        QByteArray lines;
        for (int i = 1; i <= 300; ++i)
            lines += "#1,2,3$\r\n" + RecordText(ReadyRecord(i));
        QVERIFY(SendLines(lines));
        QVERIFY2(Told("a record could not be handled: the record holds fewer than 21 fields"), Errors.constData());
        QVERIFY2(Told("records that could not be handled: 300 in all (the last: the record holds fewer than 21 "
                      "fields)"),
                 Errors.constData());
        QCOMPARE(Errors.count("Status : CONNECTED"), 1);
        QVERIFY2(LinesTold() <= 5, Errors.constData());
        QCOMPARE(Terminate(), 0);
    }

    // A real full disk: past the bound of rows held, further rows are lost and counted, told a few
    // times at most; once there is room the held rows reach the file without a new record, and the
    // end of the loss is told with its count.
    void HeldRowsPastTheBoundAreToldWithACountAndTheRestSaved()
    {
        SmallFileSystem disk(Dir->filePath(QStringLiteral("disk")), 64);
        if (!disk.IsMounted())
            QSKIP("mounting a small file system for a full disk takes root");
        QVERIFY(Plug());
        Start({QStringLiteral("--headless"), QStringLiteral("--port"), DeviceLink(), QStringLiteral("--output-dir"),
               disk.FilePath({}), QStringLiteral("--autosave"), QStringLiteral("1")});
        QVERIFY2(Told("Status : CONNECTED"), Errors.constData());
        QVERIFY(disk.Fill());
        constexpr int held = 250000; // the bound of rows held
        constexpr int lost = 1500;
        for (int first = 1; first <= held + lost; first += 10000) {
            QByteArray lines;
            for (int i = first; i < first + 10000 && i <= held + lost; ++i)
                lines += RecordText(ReadyRecord(i));
            QVERIFY(Pty->Write(lines));
        }
        QVERIFY(SendLines({}));
        QVERIFY2(Told("rows of further records are lost, and counted"), Errors.constData());
        QVERIFY2(Errors.contains("LOG NOT SAVED"), Errors.constData());
        QVERIFY2(!Errors.contains("rows lost)"), Errors.constData());

        // The machine goes quiet; then there is room again.
        QVERIFY(disk.Free());
        QVERIFY2(Told(QByteArray("log rows lost while the log table was full: ") + QByteArray::number(lost) +
                      " in all"),
                 Errors.constData());
        QVERIFY2(Told("Status : CONNECTED", 2), Errors.constData());
        QVERIFY2(LinesTold() <= 12, Errors.constData());
        QCOMPARE(Terminate(), 0);
        const QByteArrayList rows = DataRows(disk.FilePath({}));
        QCOMPARE(rows.size(), held);
        QVERIFY2(rows.front().contains(",1,"), rows.front().constData());
        QVERIFY2(rows.back().contains(QByteArray(",") + QByteArray::number(held) + ","), rows.back().constData());
    }

    void SigintEndsItToo()
    {
        QVERIFY(Plug());
        Start({QStringLiteral("--headless"), QStringLiteral("--port=") + DeviceLink(), QStringLiteral("--no-log")});
        QVERIFY2(Told("Status : CONNECTED"), Errors.constData());
        ::kill(pid_t(Program->processId()), SIGINT);
        QVERIFY(Program->waitForFinished(Wait));
        QCOMPARE(Program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(Program->exitCode(), 0);
        QVERIFY(QDir(Logs()).isEmpty());
    }

    void WhatCannotRunEndsWithAReason_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("told");
        QTest::newRow("no port anywhere") << QStringList{QStringLiteral("--headless")} << 2
                                          << QByteArray("no port: give --port or InterfacePort");
        QTest::newRow("autosave not a number")
            << QStringList{QStringLiteral("--headless"), QStringLiteral("--autosave"), QStringLiteral("x")} << 2
            << QByteArray("--autosave needs a number of rows from 1 to 9999");
        QTest::newRow("an option of Qt's") << QStringList{QStringLiteral("--headless"), QStringLiteral("-reverse")}
                                           << 2 << QByteArray("unknown option '-reverse'");
        QTest::newRow("output directory missing")
            << QStringList{QStringLiteral("--headless"), QStringLiteral("--port=/dev/null"),
                           QStringLiteral("--output-dir=/nonexistent/logs")}
            << 1 << QByteArray("(\"/nonexistent/logs\")");
        const QString port = QStringLiteral("--port=/dev/null");
        // A blank port or one that is no device is an option to mend, not a device to wait for
        // (%1 stands for the working directory).
        QTest::newRow("port blank") << QStringList{QStringLiteral("--headless"), QStringLiteral("--port=  ")} << 2
                                    << QByteArray("No interface port is given: choose or type the interface port");
        QTest::newRow("port is a directory")
            << QStringList{QStringLiteral("--headless"), QStringLiteral("--port=.")} << 2
            << QByteArray("\".\" (%1) is a directory, not a serial port");
        QTest::newRow("port is a plain file")
            << QStringList{QStringLiteral("--headless"), QStringLiteral("--port=Settings.ini")} << 2
            << QByteArray("\"Settings.ini\" (%1/Settings.ini) is a plain file, not a serial port");
        QTest::newRow("broker not a URL")
            << QStringList{QStringLiteral("--headless"), port, QStringLiteral("--mqtt=broker:1883")} << 2
            << QByteArray("is not a URL like mqtt://host:1883");
        QTest::newRow("broker of another scheme")
            << QStringList{QStringLiteral("--headless"), port, QStringLiteral("--mqtt=http://broker")} << 2
            << QByteArray("must start with mqtt:// or mqtts://");
        QTest::newRow("password in the URL")
            << QStringList{QStringLiteral("--headless"), port, QStringLiteral("--mqtt=mqtt://u:hunter2@broker")} << 2
            << QByteArray("must not hold a user name or password");
        QTest::newRow("password file missing")
            << QStringList{QStringLiteral("--headless"), port, QStringLiteral("--mqtt=mqtt://127.0.0.1"),
                           QStringLiteral("--mqtt-password-file=/nonexistent/secret")}
            << 2 << QByteArray("/nonexistent/secret");
        QTest::newRow("machine id of two levels")
            << QStringList{QStringLiteral("--headless"), port, QStringLiteral("--mqtt=mqtt://127.0.0.1"),
                           QStringLiteral("--machine-id=hall/3")}
            << 2 << QByteArray("holds '/'");
        QTest::newRow("MQTT options without a broker")
            << QStringList{QStringLiteral("--headless"), port, QStringLiteral("--machine-id=line-1")} << 2
            << QByteArray("the MQTT options need a broker");
    }

    void WhatCannotRunEndsWithAReason()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QByteArray, told);
        told.replace("%1", QDir(Dir->path()).canonicalPath().toLocal8Bit()); // the working directory
        QFile settings(Dir->filePath(QStringLiteral("Settings.ini")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.close();
        Start(arguments);
        QVERIFY(Program->waitForFinished(Wait));
        Errors += Program->readAllStandardError();
        QCOMPARE(Program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(Program->exitCode(), status);
        QVERIFY2(Errors.contains(told), Errors.constData());
        QVERIFY2(!Errors.contains("hunter2"), Errors.constData());
    }
};

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_Headless.moc"
