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
#include "support/HeadlessChromium.h"
#include "support/HttpClient.h"
#include "support/Loopback.h"
#include "support/RecordText.h"

namespace {

constexpr int Wait = 60000;      // ms: generous, a loaded machine is slow but never this slow
constexpr int RunWhile = 3000;   // ms of records between the steps
constexpr int MinimumRows = 100; // about 50 a second for the whole run: far more than this
const QString CollectorId = QStringLiteral("plant-collector");
// The collector's user at the broker; each logger logs in as its machine id.
const QString CollectorUser = QStringLiteral("pourvex-collect");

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
bool IsFillsFile(const QString& name)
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
QByteArray FirstDifference(const QByteArrayList& logged, const QByteArrayList& collected)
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
QByteArray FillScript()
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

} // namespace

// The plant as it runs: filling machines on pseudo-terminals, a headless logger for each, a broker
// that goes away and comes back, and the collector gathering every machine's rows and fills into
// its files. What the collector holds must be each logger's own log and fills files, row for row.
class TestPlant : public QObject
{
    Q_OBJECT

    struct Line
    {
        QString Id;
        QString WorkDir;
        std::unique_ptr<Running> Simulator;
        std::unique_ptr<Running> Logger;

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
            all += (line.Logger ? line.Logger->Errors : QByteArray()) +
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

    // Each machine on its pseudo-terminal, its logger publishing to the broker. Lines 1 and 2 run
    // fills (FillScript); line 3 is the simulated machine left at rest, which fills nothing.
    bool StartLines()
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
                               PasswordFileOf(line.Id).toUtf8() + "\"\n");
            } else {
                arguments << QStringLiteral("--mqtt") << Broker->Url() << QStringLiteral("--machine-id") << line.Id
                          << QStringLiteral("--mqtt-user") << line.Id << QStringLiteral("--mqtt-password-file")
                          << PasswordFileOf(line.Id);
            }
            line.Logger = std::make_unique<Running>(QStringLiteral(POURVEX_DATALOGGER), arguments, line.WorkDir);
        }
        for (Line& line : Lines)
            if (!line.Logger->Told("Status : CONNECTED") || !line.Logger->Told("MQTT: connected to"))
                return false;
        return true;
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

    // The dashboard's machines as /api/machines lists them, by id; empty when it did not answer.
    static QHash<QString, QJsonObject> DashboardMachines(quint16 port)
    {
        const HttpResponse response = Http(port, "GET", "/api/machines");
        QHash<QString, QJsonObject> machines;
        if (response.Status != 200)
            return machines;
        for (const QJsonValue& m : QJsonDocument::fromJson(response.Body).array())
            machines.insert(m[QStringLiteral("id")].toString(), m.toObject());
        return machines;
    }

    // Whether every machine of the plant is on the dashboard in this state, with a record shown.
    bool DashboardShows(quint16 port, const QString& state) const
    {
        const QHash<QString, QJsonObject> machines = DashboardMachines(port);
        if (machines.size() != qsizetype(Lines.size()))
            return false;
        for (const Line& line : Lines) {
            const QJsonObject m = machines.value(line.Id);
            if (m[QStringLiteral("state")].toString() != state || !m[QStringLiteral("display")].isObject() ||
                !m[QStringLiteral("lastRecord")].isObject())
                return false;
        }
        return true;
    }

private Q_SLOTS:
    void init()
    {
        Dir = std::make_unique<QTemporaryDir>();
        QVERIFY(Dir->isValid());
        QVERIFY(QDir().mkpath(Collected()));
        // Sessions and their queues outlive the broker's restart; the collector's queue is unbounded,
        // as it must be for a collector that may be away for long.
        Broker = std::make_unique<TestBroker>(true);
        QVERIFY(SetUpBrokerAccess());
        QVERIFY(Broker->Start());
        CollectorErrors.clear();
    }

    void cleanup()
    {
        Lines.clear();
        Collector.reset();
        Broker.reset();
        Dir.reset();
    }

    void CollectsEveryRowOverABrokerRestart()
    {
        QVERIFY2(StartCollector(), AllErrors().constData());
        QVERIFY2(StartLines(), AllErrors().constData());
        QTest::qWait(RunWhile);

        // The broker goes away: the loggers keep their records on their disks meanwhile.
        Broker->Stop();
        for (Line& line : Lines)
            QVERIFY2(line.Logger->Told("records are queued"), line.Logger->Errors.constData());
        QVERIFY2(Collector->Told("trying again"), Collector->Errors.constData());
        QTest::qWait(RunWhile);

        QVERIFY(Broker->Start());
        for (Line& line : Lines)
            QVERIFY2(line.Logger->Told("MQTT: connected to", 2), line.Logger->Errors.constData());
        QVERIFY2(Collector->Told("connected to", 2), Collector->Errors.constData());
        QTest::qWait(RunWhile);

        StopAll();
        if (QTest::currentTestFailed())
            return;
        CompareEachLine();
        CheckEveryKindOfFill();
    }

    void ALoggerCannotPublishAsAnotherMachine()
    {
        QVERIFY2(StartCollector(), AllErrors().constData());
        QVERIFY2(StartLines(), AllErrors().constData());
        // line-1's user, as line-2 and as a machine without a logger: the broker passes neither on.
        QVERIFY(PublishAs(QStringLiteral("line-1"), QStringLiteral("pourvex/line-2/record"), "{\"spoofed\": 2}"));
        QVERIFY(PublishAs(QStringLiteral("line-1"), QStringLiteral("pourvex/line-9/record"), "{\"spoofed\": 9}"));
        // Its own topic reaches the collector (which passes the message over, it is no record):
        // once this is told, the two before it would have come first.
        QVERIFY(PublishAs(QStringLiteral("line-1"), QStringLiteral("pourvex/line-1/record"), "{\"own\": 1}"));
        QVERIFY2(Collector->Told("a message on pourvex/line-1/record is passed over"), Collector->Errors.constData());
        QVERIFY2(!Collector->Errors.contains("pourvex/line-2/record"), Collector->Errors.constData());
        QVERIFY2(!Collector->Errors.contains("pourvex/line-9/record"), Collector->Errors.constData());
        // Without a user of its own no one gets in.
        QProcess anonymous;
        anonymous.start(QStringLiteral("mosquitto_pub"),
                        {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                         QString::number(Broker->PortNumber()), QStringLiteral("-q"), QStringLiteral("1"),
                         QStringLiteral("-t"), QStringLiteral("pourvex/line-2/record"), QStringLiteral("-m"), "{}"});
        QVERIFY(anonymous.waitForFinished(Wait));
        QVERIFY(anonymous.exitCode() != 0);

        QTest::qWait(RunWhile);
        StopAll();
        if (QTest::currentTestFailed())
            return;
        CompareEachLine();
        QVERIFY(!QFileInfo::exists(Collected() + QStringLiteral("/line-9")));
    }

    void CollectsEveryRowOverItsOwnRestart()
    {
        QVERIFY2(StartCollector(), AllErrors().constData());
        QVERIFY2(StartLines(), AllErrors().constData());
        QTest::qWait(RunWhile);

        // Away for a while: the broker keeps the collector's session and what comes for it.
        QCOMPARE(Collector->Terminate(), 0);
        QTest::qWait(RunWhile);
        QVERIFY2(StartCollector(), AllErrors().constData());
        QTest::qWait(RunWhile);

        StopAll();
        if (QTest::currentTestFailed())
            return;
        CompareEachLine();
    }
    // The dashboard of the real collector, in a real browser: every machine's card with its state
    // and its display as the loggers' messages give them, and the API's view of a logger that stops
    // and of one that is killed.
    void ShowsThePlantOnTheDashboard()
    {
        const quint16 port = quint16(Loopback::FreePort());
        QVERIFY2(StartCollector({QStringLiteral("--http"), QStringLiteral("127.0.0.1:%1").arg(port)}),
                 AllErrors().constData());
        QVERIFY2(Collector->Told("serving the dashboard on http://127.0.0.1:"), Collector->Errors.constData());
        QVERIFY2(StartLines(), AllErrors().constData());
        QVERIFY2(WaitFor([&] { return DashboardShows(port, RecordMessage::StateConnected); }, Wait),
                 (Http(port, "GET", "/api/machines").Body + AllErrors()).constData());
        QTest::qWait(RunWhile); // the rate counts the last seconds, and the fills come

        const QHash<QString, QJsonObject> machines = DashboardMachines(port);
        for (const Line& line : Lines) {
            const QJsonObject m = machines.value(line.Id);
            const QByteArray about = line.Id.toUtf8() + ": " + QJsonDocument(m).toJson(QJsonDocument::Compact);
            QVERIFY2(QDateTime::fromString(m[QStringLiteral("since")].toString(), Qt::ISODateWithMs).isValid(),
                     about.constData());
            QVERIFY2(m[QStringLiteral("rate")].toDouble() > 10, about.constData()); // 50 a second are sent
            QVERIFY2(m[QStringLiteral("lastRecord")][QStringLiteral("seq")].toInteger() > 0, about.constData());
            QVERIFY2(!m[QStringLiteral("display")][QStringLiteral("line2")].toString().isEmpty(), about.constData());
            QCOMPARE(m[QStringLiteral("unit")].toString(),
                     &line == &Lines.back() ? QStringLiteral("dg") : QStringLiteral("gr"));
        }

        // The page, as a browser builds it from what the collector serves.
        QTemporaryDir profile;
        const ChromiumRun chromium = RunChromium(profile, {QStringLiteral("--timeout=10000"), QStringLiteral("--dump-dom"),
                                                           QStringLiteral("http://127.0.0.1:%1/").arg(port)});
        QVERIFY(chromium.Started);
        const QByteArray& dom = chromium.Output;
        QVERIFY2(dom.count("<li class=\"card") == qsizetype(Lines.size()), dom.constData());
        qsizetype previous = -1;
        for (const Line& line : Lines) {
            // Cards in the order of their ids, each up to the next.
            const qsizetype at = dom.lastIndexOf("<li", dom.indexOf(">" + line.Id.toUtf8() + "</h3>"));
            QVERIFY2(at > previous, dom.constData());
            previous = at;
            const qsizetype next = dom.indexOf("<li class=\"card", at + 1);
            const QByteArray card = dom.mid(at, next < 0 ? -1 : next - at);
            QVERIFY2(card.contains("<span class=\"name\">connected</span> since "), card.constData());
            // The mirrored display: two lines, the weight line in the machine's unit.
            const qsizetype display = card.indexOf("<pre class=\"display");
            QVERIFY2(display >= 0, card.constData());
            const qsizetype text = card.indexOf('>', display) + 1;
            const QByteArrayList lines = card.mid(text, card.indexOf("</pre>", text) - text).split('\n');
            QVERIFY2(lines.size() == 2 && !lines[1].isEmpty(), card.constData());
            const QByteArray unit = &line == &Lines.back() ? "dg" : "gr";
            QVERIFY2(card.contains(" " + unit + "</dd>"), card.constData());
        }

        // POURVEX_SCREENSHOT_DIR keeps a picture of the real plant (docs/screenshots/dashboard-plant.png
        // is one, after a minute and a half).
        if (const QString pictures = qEnvironmentVariable("POURVEX_SCREENSHOT_DIR"); !pictures.isEmpty()) {
            QTemporaryDir shotProfile;
            RunChromium(shotProfile, {QStringLiteral("--timeout=4000"), QStringLiteral("--hide-scrollbars"),
                                      QStringLiteral("--window-size=1280,800"),
                                      QStringLiteral("--screenshot=") + QDir(pictures).filePath(QStringLiteral("dashboard-plant.png")),
                                      QStringLiteral("http://127.0.0.1:%1/").arg(port)});
        }

        // A logger stopped as a service is says goodbye; a killed one leaves its last will, which
        // claims no time, so the dashboard tells when it heard of it.
        Line& stopped = Lines[0];
        Line& killed = Lines[1];
        QCOMPARE(stopped.Logger->Terminate(), 0);
        killed.Logger->Process.kill();
        const auto stateOf = [&](const Line& line) {
            return DashboardMachines(port).value(line.Id)[QStringLiteral("state")].toString();
        };
        QVERIFY2(WaitFor([&] { return stateOf(stopped) == RecordMessage::StateOffline && stateOf(killed) == RecordMessage::StateOffline; }, Wait),
                 (stateOf(stopped) + u' ' + stateOf(killed)).toUtf8().constData());
        const QHash<QString, QJsonObject> after = DashboardMachines(port);
        QVERIFY(!after.value(stopped.Id)[QStringLiteral("since")].isNull());
        QVERIFY(after.value(killed.Id)[QStringLiteral("since")].isNull());
        QVERIFY(!after.value(killed.Id)[QStringLiteral("stateReceived")].isNull());
        QCOMPARE(after.value(Lines[2].Id)[QStringLiteral("state")].toString(), RecordMessage::StateConnected);
        // What each card showed last stays on it.
        QVERIFY(after.value(killed.Id)[QStringLiteral("lastRecord")].isObject());

        QVERIFY2(Lines[2].Logger->Terminate() == 0, Lines[2].Logger->Errors.constData());
        QVERIFY2(Collector->Terminate() == 0, Collector->Errors.constData());
        QVERIFY2(Collector->Errors.contains("pourvex-collect: stopped: "), Collector->Errors.constData());
    }
};

QTEST_GUILESS_MAIN(TestPlant)
#include "tst_Plant.moc"
