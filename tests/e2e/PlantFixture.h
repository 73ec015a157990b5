#pragma once

#include <signal.h>

#include <memory>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "persistence/FillsCsv.h"
#include "publish/RecordMessage.h"
#include "publish/TestBroker.h"
#include "support/EventLoopWait.h"
#include "support/Loopback.h"
#include "support/RecordText.h"


inline constexpr int Wait = 60000;      // ms: generous, a loaded machine is slow but never this slow
inline constexpr int RunWhile = 3000;   // ms of records between the steps
inline constexpr int MinimumRows = 100; // about 50 a second for the whole run: far more than this
inline const QString CollectorId = QStringLiteral("plant-collector");
// The collector's user at the broker; each logger logs in as its machine id.
inline const QString CollectorUser = QStringLiteral("pourvex-collect");

// One of the programs, with what it writes to standard error gathered as it comes.
class Running : public QObject
{
public:
    Running(const QString& program, const QStringList& arguments, const QString& workingDirectory)
    {
        Process.setProgram(program);
        Process.setArguments(arguments);
        Process.setWorkingDirectory(workingDirectory);
        // The logger runs as on a server: no display of any kind.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        Process.setProcessEnvironment(environment);
        connect(&Process, &QProcess::readyReadStandardError, this,
                [this] { Errors += Process.readAllStandardError(); });
        connect(&Process, &QProcess::readyReadStandardOutput, this,
                [this] { Output += Process.readAllStandardOutput(); });
        Process.start();
    }

    ~Running() override
    {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(Wait);
        }
    }

    bool Told(const QByteArray& text, int times = 1)
    {
        return WaitFor([&] { return Errors.count(text) >= times || Process.state() == QProcess::NotRunning; },
                       Wait) &&
               Errors.count(text) >= times;
    }

    // SIGTERM, as the service manager stops it; the exit status, -1 when it did not end by itself.
    int Terminate()
    {
        ::kill(pid_t(Process.processId()), SIGTERM);
        if (!WaitFor([&] { return Process.state() == QProcess::NotRunning; }, Wait) ||
            Process.exitStatus() != QProcess::NormalExit)
            return -1;
        Errors += Process.readAllStandardError();
        return Process.exitCode();
    }

    QProcess Process;
    QByteArray Errors;
    QByteArray Output;
};

// The fills files beside the logs and among the collected files.
inline bool IsFillsFile(const QString& name)
{
    return name.endsWith(QStringLiteral("-fills.csv"));
}

// The log files of a directory, or its fills files, in name order: their header lines and all
// their rows together.
struct CsvFiles
{
    QStringList Names;
    QByteArrayList Headers;
    QByteArrayList Rows;
    bool EndsWithLineFeed = true; // every file

    enum class Kind
    {
        Logs,
        Fills
    };

    explicit CsvFiles(const QString& directory, Kind kind = Kind::Logs)
    {
        const QDir dir(directory);
        for (const QString& name : dir.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name))
            if (IsFillsFile(name) == (kind == Kind::Fills))
                Names << name;
        for (const QString& name : Names) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) {
                EndsWithLineFeed = false;
                continue;
            }
            const QByteArray text = file.readAll();
            EndsWithLineFeed = EndsWithLineFeed && text.endsWith('\n');
            QByteArrayList lines = text.split('\n');
            lines.removeLast(); // after the last LF: empty, or a row still being written
            if (lines.isEmpty())
                continue;
            Headers += lines.takeFirst();
            Rows += lines;
        }
    }
};

// Where the two lists first differ, for the failure message.
inline QByteArray FirstDifference(const QByteArrayList& logged, const QByteArrayList& collected)
{
    qsizetype i = 0;
    while (i < logged.size() && i < collected.size() && logged[i] == collected[i])
        ++i;
    return "logged " + QByteArray::number(logged.size()) + " rows, collected " +
           QByteArray::number(collected.size()) + "; first difference at row " + QByteArray::number(i) +
           ": logged \"" + (i < logged.size() ? logged[i] : QByteArray("(none)")) + "\", collected \"" +
           (i < collected.size() ? collected[i] : QByteArray("(none)")) + "\"";
}

// What the machines of lines 1 and 2 send, over and over, at 50 records a second: an automatic
// fill and a manual one, each from a container at rest through its filling to the stop and a scale
// that settles after it, and an automatic fill that a plain stop cuts short.
inline QByteArray FillScript()
{
    QByteArray script;
    const auto send = [&](const StatusRecord& record, int times) {
        for (int i = 0; i < times; ++i)
            script += RecordText(record);
    };
    const struct
    {
        int32_t NetWeight;
        bool Manual;
        int32_t Stop; // the fill status that ends it
    } fills[] = {{1990, false, 4}, {2011, true, 3}, {1200, false, 0}};
    int container = 0;
    for (const auto& fill : fills) {
        StatusRecord record = ReadyRecord(++container);
        record.Weight = record.Tare;
        send(record, 10); // at rest
        record.AutoFill = !fill.Manual;
        record.ManualFill = fill.Manual;
        record.FillStatus = 1;
        send(record, 1);
        record.FillStatus = 2;
        for (int step = 1; step <= 20; ++step) {
            record.Weight = record.Tare + fill.NetWeight * step / 21;
            send(record, 1);
        }
        record.AutoFill = record.ManualFill = false;
        record.FillStatus = fill.Stop;
        record.Weight = record.Tare + fill.NetWeight;
        record.Duration = 1800 + container;
        send(record, 70); // more than the second the scale needs to settle at 50 records a second
    }
    return script;
}


// The plant as it runs: filling machines on pseudo-terminals, a headless logger for each, a broker
// and the collector gathering every machine's rows and fills into its files, each started as a real
// process. What the collector holds must be each logger's own log and fills files, row for row.
class PlantFixture
{
protected:
    struct Line
    {
        QString Id;
        QString WorkDir;
        std::unique_ptr<Running> Simulator;
        std::unique_ptr<Running> Logger;
        QStringList LoggerArguments;
        QByteArray LoggerErrors; // of the logger's earlier runs

        QString Logs() const { return WorkDir + QStringLiteral("/logs"); }
        QString Link() const { return WorkDir + QStringLiteral("/machine.tty"); }
    };

    std::unique_ptr<QTemporaryDir> Dir;
    std::unique_ptr<TestBroker> Broker;
    std::unique_ptr<Running> Collector;
    std::vector<Line> Lines;
    QByteArray CollectorErrors; // of the collector's earlier runs

    QString Collected() const { return Dir->filePath(QStringLiteral("collected")); }

    static QString PasswordOf(const QString& user) { return user + QStringLiteral("-secret"); }
    QString PasswordFileOf(const QString& user) const { return Dir->filePath(user + QStringLiteral(".password")); }

    // The broker as the plant's set-up has it: no one anonymous, each logger's user may write only
    // below its own machine id, and only the collector's user may read the records.
    bool SetUpBrokerAccess()
    {
        QStringList users{CollectorUser};
        for (int n = 1; n <= 3; ++n)
            users << QStringLiteral("line-%1").arg(n);
        const QString passwords = Broker->FilePath(QStringLiteral("passwords"));
        for (const QString& user : users) {
            QStringList arguments{QStringLiteral("-b"), passwords, user, PasswordOf(user)};
            if (user == users.first())
                arguments.prepend(QStringLiteral("-c"));
            if (QProcess::execute(QStringLiteral("mosquitto_passwd"), arguments) != 0)
                return false;
            QFile file(PasswordFileOf(user));
            if (!file.open(QIODevice::WriteOnly) || file.write(PasswordOf(user).toUtf8() + '\n') <= 0)
                return false;
        }
        const QString acl = Broker->FilePath(QStringLiteral("acl"));
        QFile aclFile(acl);
        if (!aclFile.open(QIODevice::WriteOnly))
            return false;
        aclFile.write("user " + CollectorUser.toUtf8() +
                      "\ntopic read pourvex/+/record\ntopic read pourvex/+/fill\ntopic read pourvex/+/status\n"
                      "topic write pourvex/+/ack\n\n"
                      "pattern write pourvex/%u/record\npattern write pourvex/%u/fill\n"
                      "pattern write pourvex/%u/status\npattern read pourvex/%u/ack\n");
        aclFile.close();
        Broker->SetListener("max_queued_messages 0\nallow_anonymous false\npassword_file " + passwords.toUtf8() +
                            "\nacl_file " + acl.toUtf8() + "\n");
        return true;
    }

    // mosquitto_pub as a machine's user: whether the broker took the message (at QoS 1).
    bool PublishAs(const QString& user, const QString& topic, const QByteArray& payload)
    {
        QProcess pub;
        pub.start(QStringLiteral("mosquitto_pub"),
                  {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                   QString::number(Broker->PortNumber()), QStringLiteral("-u"), user, QStringLiteral("-P"),
                   PasswordOf(user), QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-t"), topic,
                   QStringLiteral("-m"), QString::fromUtf8(payload)});
        return pub.waitForFinished(Wait) && pub.exitStatus() == QProcess::NormalExit && pub.exitCode() == 0;
    }

    QByteArray AllErrors() const
    {
        QByteArray all = CollectorErrors + (Collector ? Collector->Errors : QByteArray());
        for (const Line& line : Lines)
            all += line.LoggerErrors + (line.Logger ? line.Logger->Errors : QByteArray()) +
                   (line.Simulator ? line.Simulator->Errors : QByteArray());
        return all;
    }

    bool StartCollector(const QStringList& more = {})
    {
        if (Collector)
            CollectorErrors += Collector->Errors;
        Collector = std::make_unique<Running>(QStringLiteral(POURVEX_COLLECT),
                                              QStringList{QStringLiteral("--mqtt"), Broker->Url(),
                                                          QStringLiteral("--output-dir"), Collected(),
                                                          QStringLiteral("--client-id"), CollectorId,
                                                          QStringLiteral("--mqtt-user"), CollectorUser,
                                                          QStringLiteral("--mqtt-password-file"),
                                                          PasswordFileOf(CollectorUser)} +
                                                  more,
                                              Dir->path());
        return Collector->Told("connected to");
    }

    // Whom a logger waits for before a record leaves its queue.
    enum class Confirm
    {
        Broker,
        Collector
    };

    // SIGKILL: the collector ends at once, whatever it holds.
    void KillCollector()
    {
        Collector->Process.kill();
        QVERIFY(Collector->Process.waitForFinished(Wait));
        Collector->Errors += Collector->Process.readAllStandardError();
    }

    // Each machine on its pseudo-terminal, its logger publishing to the broker. Lines 1 and 2 run
    // fills (FillScript); line 3 is the simulated machine left at rest, which fills nothing.
    bool StartLines(Confirm confirm = Confirm::Broker)
    {
        const QString script = Dir->filePath(QStringLiteral("fills.script"));
        QFile scriptFile(script);
        if (!scriptFile.open(QIODevice::WriteOnly) || scriptFile.write(FillScript()) <= 0)
            return false;
        scriptFile.close();
        for (int n = 1; n <= 3; ++n) {
            Line line;
            line.Id = QStringLiteral("line-%1").arg(n);
            line.WorkDir = Dir->filePath(line.Id);
            if (!QDir().mkpath(line.Logs()))
                return false;
            QStringList arguments{QStringLiteral("--rate"), QStringLiteral("50"), QStringLiteral("--no-self-check"),
                                  QStringLiteral("--quiet"), QStringLiteral("--link"), line.Link()};
            if (n < 3)
                arguments << QStringLiteral("--script") << script << QStringLiteral("--loop");
            line.Simulator = std::make_unique<Running>(QStringLiteral(POURVEX_MACHINE_SIM), arguments, line.WorkDir);
            Lines.push_back(std::move(line));
        }
        for (Line& line : Lines) {
            Running& simulator = *line.Simulator;
            // The first line names the terminal; the link is there by then.
            if (!WaitFor(
                    [&] {
                        return simulator.Output.contains('\n') ||
                               simulator.Process.state() == QProcess::NotRunning;
                    },
                    Wait) ||
                !QFile::exists(line.Link()))
                return false;
            QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--port"), line.Link(),
                                  QStringLiteral("--output-dir"), line.Logs(), QStringLiteral("--autosave"),
                                  QStringLiteral("1")};
            // A batch text with a comma, as an operator may type it, and a tolerance that gives results.
            if (&line == &Lines.front())
                arguments << QStringLiteral("--batch") << QStringLiteral("Lot 7, morning")
                          << QStringLiteral("--tolerance") << QStringLiteral("5");
            if (&line == &Lines.back()) {
                // The last machine is told its broker the way a service is: in its settings.
                QFile settings(line.WorkDir + QStringLiteral("/Settings.ini"));
                if (!settings.open(QIODevice::WriteOnly))
                    return false;
                // In decigrams: the unit reaches the dashboard with the status.
                settings.write("[Settings]\nUseDg=true\n[MQTT]\nUrl=\"" + Broker->Url().toUtf8() + "\"\nMachineId=\"" + line.Id.toUtf8() +
                               "\"\nUser=\"" + line.Id.toUtf8() + "\"\nPasswordFile=\"" +
                               PasswordFileOf(line.Id).toUtf8() + "\"\n" +
                               (confirm == Confirm::Collector ? "Confirm=\"collector\"\n" : ""));
            } else {
                arguments << QStringLiteral("--mqtt") << Broker->Url() << QStringLiteral("--machine-id") << line.Id
                          << QStringLiteral("--mqtt-user") << line.Id << QStringLiteral("--mqtt-password-file")
                          << PasswordFileOf(line.Id);
                if (confirm == Confirm::Collector)
                    arguments << QStringLiteral("--mqtt-confirm") << QStringLiteral("collector");
            }
            line.LoggerArguments = arguments;
            StartLogger(line);
        }
        for (Line& line : Lines)
            if (!LoggerConnected(line))
                return false;
        return true;
    }

    // The line's logger, with the arguments it was first started with (again, when it ran before).
    void StartLogger(Line& line)
    {
        if (line.Logger)
            line.LoggerErrors += line.Logger->Errors;
        line.Logger = std::make_unique<Running>(QStringLiteral(POURVEX_DATALOGGER), line.LoggerArguments, line.WorkDir);
    }

    // Whether the line's logger (started last) logs its machine and has reached the broker.
    static bool LoggerConnected(Line& line)
    {
        return line.Logger->Told("Status : CONNECTED") && line.Logger->Told("MQTT: connected to");
    }

    // Whether the collector holds every row and every fill each logger has saved.
    bool CaughtUp() const
    {
        for (const Line& line : Lines) {
            const CsvFiles logged(line.Logs());
            const QString collected = Collected() + u'/' + line.Id;
            if (logged.Rows.isEmpty() || CsvFiles(collected).Rows != logged.Rows ||
                CsvFiles(collected, CsvFiles::Kind::Fills).Rows != CsvFiles(line.Logs(), CsvFiles::Kind::Fills).Rows)
                return false;
        }
        return true;
    }

    // The loggers stop while records still come, each as a service does (status 0); the collector
    // once it has every row they saved, then the machines.
    void StopAll()
    {
        for (Line& line : Lines) {
            QVERIFY2(line.Logger->Terminate() == 0, line.Logger->Errors.constData());
            QVERIFY2(line.Logger->Errors.endsWith("pourvex-datalogger: stopped\n"),
                     line.Logger->Errors.constData());
        }
        WaitFor([&] { return CaughtUp(); }, Wait);
        QVERIFY2(Collector->Terminate() == 0, Collector->Errors.constData());
        QVERIFY2(Collector->Errors.contains("pourvex-collect: stopped: "), Collector->Errors.constData());
        for (Line& line : Lines)
            QVERIFY2(line.Simulator->Terminate() == 0, AllErrors().constData());
    }

    // The end of a plant test: everything stopped, then each machine's rows compared (not after a
    // failed stop: the files would tell nothing more).
    void StopAllAndCompare()
    {
        StopAll();
        if (QTest::currentTestFailed())
            return;
        CompareEachLine();
    }

    // Each machine's collected files against its logger's own log.
    void CompareEachLine()
    {
        for (const Line& line : Lines) {
            const CsvFiles logged(line.Logs());
            const CsvFiles collected(Collected() + u'/' + line.Id);
            const QByteArray about = line.Id.toUtf8() + ": ";
            QVERIFY2(!logged.Names.isEmpty() && logged.EndsWithLineFeed,
                     (about + logged.Names.join(u' ').toUtf8()).constData());
            QVERIFY2(!collected.Names.isEmpty() && collected.EndsWithLineFeed,
                     (about + collected.Names.join(u' ').toUtf8()).constData());
            QVERIFY2(logged.Rows.size() >= MinimumRows,
                     (about + QByteArray::number(logged.Rows.size())).constData());

            QCOMPARE(collected.Headers.size(), collected.Names.size());
            for (const QByteArray& header : collected.Headers)
                QCOMPARE(header, logged.Headers.first());

            // A record that came again (a resend after the broker's restart, the collector's own
            // restart) shows as a row more often than the logger has it. Rows read in one burst can
            // be alike to the millisecond, so the log itself may hold a row twice.
            QHash<QByteArray, int> times;
            for (const QByteArray& row : logged.Rows)
                ++times[row];
            for (const QByteArray& row : collected.Rows)
                QVERIFY2(--times[row] >= 0, (about + "collected more often than logged: " + row).constData());

            QVERIFY2(collected.Rows == logged.Rows,
                     (about + FirstDifference(logged.Rows, collected.Rows)).constData());

            // The fills: each exactly once, in the fills file's format, as the logger wrote them.
            const CsvFiles loggedFills(line.Logs(), CsvFiles::Kind::Fills);
            const CsvFiles collectedFills(Collected() + u'/' + line.Id, CsvFiles::Kind::Fills);
            if (&line != &Lines.back())
                QVERIFY2(loggedFills.Rows.size() >= 2,
                         (about + "fills: " + loggedFills.Rows.join('\n')).constData());
            QVERIFY(loggedFills.EndsWithLineFeed && collectedFills.EndsWithLineFeed);
            QCOMPARE(collectedFills.Headers.size(), collectedFills.Names.size());
            for (const QByteArray& header : loggedFills.Headers + collectedFills.Headers)
                QCOMPARE(header, FillsCsv::HeaderLine());
            QVERIFY2(collectedFills.Rows == loggedFills.Rows,
                     (about + "fills: " + FirstDifference(loggedFills.Rows, collectedFills.Rows)).constData());
        }
        // The batch as the fills file holds it, a space for its comma.
        const QByteArray batchFills = CsvFiles(Lines.front().Logs(), CsvFiles::Kind::Fills).Rows.join('\n') + '\n';
        QVERIFY2(batchFills.startsWith("1,") && batchFills.contains(",Lot 7  morning\n"), batchFills.constData());
    }

    // After a run through the whole script at least once: each kind of its fills was collected.
    void CheckEveryKindOfFill()
    {
        const QByteArray fills =
            CsvFiles(Collected() + u'/' + Lines.front().Id, CsvFiles::Kind::Fills).Rows.join('\n') + '\n';
        for (const char* kind : {",Auto fill,", ",Manual fill,", ",Auto fill unfinished,"})
            QVERIFY2(fills.contains(kind), (kind + QByteArray(" missing in:\n") + fills).constData());
    }

    // A plant's temporary directory, its collector's output directory in it, and a broker set up as
    // a plant's is, that keeps sessions (and the messages queued for them) over its restart, or not.
    void SetUp(bool persistentBroker = true)
    {
        Dir = std::make_unique<QTemporaryDir>();
        QVERIFY(Dir->isValid());
        QVERIFY(QDir().mkpath(Collected()));
        CollectorErrors.clear();
        StartBroker(persistentBroker);
    }

    // The broker goes away for a while and comes back: the loggers queue their records on their
    // disks meanwhile, then every logger and the collector connect again.
    void RestartBroker()
    {
        Broker->Stop();
        for (Line& line : Lines)
            QVERIFY2(line.Logger->Told("records are queued"), line.Logger->Errors.constData());
        QTest::qWait(RunWhile);
        QVERIFY(Broker->Start());
        for (Line& line : Lines)
            QVERIFY2(line.Logger->Told("MQTT: connected to", 2), line.Logger->Errors.constData());
        QVERIFY2(Collector->Told("connected to", 2), Collector->Errors.constData());
    }

    // A new broker in place of the one there was (on another port), set up as a plant's.
    void StartBroker(bool persistent)
    {
        Broker = std::make_unique<TestBroker>(persistent);
        QVERIFY(SetUpBrokerAccess());
        QVERIFY(Broker->Start());
    }

    void TearDown()
    {
        Lines.clear();
        Collector.reset();
        Broker.reset();
        Dir.reset();
    }
};
