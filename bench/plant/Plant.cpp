#include "Plant.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include "CollectorWatch.h"
#include "publish/MessageJournal.h"
#include "tests/support/Loopback.h"
#include "tests/support/PostgresServer.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const QByteArray Header =
    "TIME,CONTAINER NUMBER,WEIGHT,WEIGHT TARED,TARE,WEIGHT LIMIT,ACTION,FILL STATUS,DURATION,HOLD";

// Runs the event loop (the children's output is read meanwhile) until done() holds or ms pass.
template <typename Done> bool WaitFor(Done done, int ms)
{
    QDeadlineTimer deadline(ms);
    QTimer tick;
    tick.start(10);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void Pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// utime + stime of a process, all its threads, in seconds; negative once it is gone.
double CpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The name in parentheses may hold spaces: the fields are counted from the last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    static const double ticks = double(sysconf(_SC_CLK_TCK));
    return double(fields[11].toULongLong() + fields[12].toULongLong()) / ticks; // fields 14 and 15
}

// CPU seconds of a process and all its children, the living ones and those it has waited for: a
// PostgreSQL server's postmaster, its background processes and its connections' backends.
double TreeCpuSeconds(qint64 pid)
{
    static const double ticks = double(sysconf(_SC_CLK_TCK));
    // The fields after the name: state, ppid, ..., utime (12th), stime, cutime, cstime.
    const auto fieldsOf = [](const QString& path) {
        QFile stat(path);
        if (!stat.open(QIODevice::ReadOnly))
            return QList<QByteArray>();
        const QByteArray text = stat.readAll();
        return text.mid(text.lastIndexOf(')') + 2).split(' ');
    };
    const QList<QByteArray> own = fieldsOf(QStringLiteral("/proc/%1/stat").arg(pid));
    if (own.size() < 15)
        return -1;
    uint64_t total = 0;
    for (int i = 11; i <= 14; ++i)
        total += own[i].toULongLong();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        entry.toLongLong(&number);
        if (!number)
            continue;
        const QList<QByteArray> fields = fieldsOf(QStringLiteral("/proc/%1/stat").arg(entry));
        if (fields.size() < 15 || fields[1].toLongLong() != pid)
            continue;
        for (int i = 11; i <= 14; ++i)
            total += fields[i].toULongLong();
    }
    return double(total) / ticks;
}

// Ticks of the cores this process may run on, from /proc/stat: all, idle (with iowait) and stolen.
struct CoreTicks
{
    uint64_t Total = 0;
    uint64_t Idle = 0;
    uint64_t Steal = 0;
};
CoreTicks AllowedCoreTicks()
{
    CoreTicks ticks;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return ticks;
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return ticks;
    for (const QByteArray& line : stat.readAll().split('\n')) {
        // "cpuN user nice system idle iowait irq softirq steal guest guest_nice"
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 9 || !fields[0].startsWith("cpu") || fields[0].size() == 3)
            continue;
        bool ok = false;
        const int cpu = fields[0].mid(3).toInt(&ok);
        if (!ok || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed))
            continue;
        for (int i = 1; i <= 8; ++i) // guest time is counted in user time already
            ticks.Total += fields[i].toULongLong();
        ticks.Idle += fields[4].toULongLong() + fields[5].toULongLong();
        ticks.Steal += fields[8].toULongLong();
    }
    return ticks;
}

// The data rows of every CSV file in directory, the files in the order of their names.
QByteArrayList CsvRows(const QString& directory)
{
    QByteArrayList rows;
    for (const QString& name : QDir(directory).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name)) {
        QFile file(directory + u'/' + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty() && line != Header)
                rows.append(line);
    }
    return rows;
}

// A program of the plant with what it writes kept. It is ended with the bench, however the bench
// ends: a logger left behind would hold its queue's lock.
class Child
{
public:
    Child(QString name, const QString& program, const QStringList& arguments, const QString& workingDirectory)
        : Name(std::move(name))
    {
        Process.setProgram(program);
        Process.setArguments(arguments);
        Process.setWorkingDirectory(workingDirectory);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // As a service runs it: no display of any kind.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        Process.setProcessEnvironment(environment);
        Process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        QObject::connect(&Process, &QProcess::readyReadStandardOutput, &Process,
                         [this] { Output += Process.readAllStandardOutput(); });
        QObject::connect(&Process, &QProcess::readyReadStandardError, &Process,
                         [this] { Errors += Process.readAllStandardError(); });
        Process.start();
    }
    ~Child()
    {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Running() const { return Process.state() == QProcess::Running; }
    qint64 Pid() const { return Process.processId(); }
    void Terminate() { Process.terminate(); }
    bool Finished() const { return Process.state() == QProcess::NotRunning; }
    // Ended by itself with status 0, or by the SIGTERM it was sent.
    QString HowEnded() const
    {
        return Process.exitStatus() == QProcess::CrashExit ? QStringLiteral("by a signal")
                                                           : QStringLiteral("status %1").arg(Process.exitCode());
    }
    bool EndedWell() const { return Process.exitStatus() == QProcess::NormalExit && Process.exitCode() == 0; }

    const QString Name;
    QProcess Process;
    QByteArray Output;
    QByteArray Errors;
};

struct Machine
{
    QString Id;
    QString WorkDirectory; // the logger's: its queue lives there
    QString Logs;          // the logger's output directory
    std::unique_ptr<Child> Simulator;
    std::unique_ptr<Child> Logger;
};

double Percentile(const std::vector<double>& sorted, double q)
{
    return sorted.empty() ? 0 : sorted[size_t(std::floor(q * double(sorted.size() - 1)))];
}

// The lines a program wrote to standard error that tell of trouble, each once.
void RemarkErrors(const Child& child, const QStringList& usual, QStringList& remarks)
{
    for (const QByteArray& line : child.Errors.split('\n')) {
        const QString text = QString::fromLocal8Bit(line).trimmed();
        if (text.isEmpty() || std::any_of(usual.begin(), usual.end(), [&](const QString& u) { return text.contains(u); }))
            continue;
        const QString remark = child.Name + QStringLiteral(": ") + text;
        if (!remarks.contains(remark))
            remarks.append(remark);
    }
}

class Plant
{
public:
    explicit Plant(const PlantSetup& setup)
        : Setup(setup), Dir(QDir(setup.Directory).filePath(QStringLiteral("plant-%1-XXXXXX").arg(setup.Machines)))
    {
        Dir.setAutoRemove(!setup.Keep);
    }

    PlantFigures Run()
    {
        Figures.Machines = Setup.Machines;
        if (!Dir.isValid())
            return Fail(QStringLiteral("cannot make a directory in %1").arg(Setup.Directory));
        if (!StartBroker() || (Setup.Database && !StartDatabase()) || !StartCollector() || !StartMachines())
            return Figures;
        std::vector<QString> collected;
        for (const Machine& machine : Machines)
            collected.push_back(Dir.filePath(QStringLiteral("collect/") + machine.Id));
        Watch = std::make_unique<CollectorWatch>(collected);
        Watch->Start();
        Pause(Setup.WarmupSeconds * 1000);
        if (!AllRunning())
            return Figures;
        Measure();
        if (!Figures.Failure.isEmpty())
            return Figures;
        StopAndCompare();
        return Figures;
    }

private:
    PlantFigures Fail(const QString& why)
    {
        if (Figures.Failure.isEmpty())
            Figures.Failure = why;
        return Figures;
    }

    bool StartBroker()
    {
        const QString program =
            QStandardPaths::findExecutable(QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin")});
        if (program.isEmpty()) {
            Fail(QStringLiteral("mosquitto is not installed"));
            return false;
        }
        Port = Loopback::FreePort();
        QDir(Dir.path()).mkpath(QStringLiteral("broker"));
        QFile conf(Dir.filePath(QStringLiteral("broker/mosquitto.conf")));
        if (!conf.open(QIODevice::WriteOnly)) {
            Fail(QStringLiteral("cannot write %1").arg(conf.fileName()));
            return false;
        }
        // mosquitto's defaults but for what the plant needs, as the README's plant broker has them: the
        // collector's session is a persistent one, whose queue mosquitto would cap at 1000 messages
        // while the collector lags; and its sockets without Nagle's delay. A logger hands its records
        // over in batches, so the broker passes on several small messages back to back: with Nagle,
        // all but the first wait for the collector's delayed TCP acknowledgement, up to 40 ms.
        QByteArray text = "listener " + QByteArray::number(Port) +
                          " 127.0.0.1\nallow_anonymous true\npersistence false\nmax_queued_messages 0\n"
                          "log_type error\nset_tcp_nodelay true\n";
        // Started as root, mosquitto would become the user "mosquitto", who cannot read this.
        if (geteuid() == 0)
            text += "user root\n";
        conf.write(text);
        conf.close();
        Broker = std::make_unique<Child>(QStringLiteral("mosquitto"), program, QStringList{QStringLiteral("-c"), conf.fileName()},
                                         Dir.filePath(QStringLiteral("broker")));
        if (!WaitFor([&] { return Loopback::Accepts(Port) || Broker->Finished(); }, 10000) || Broker->Finished()) {
            Fail(QStringLiteral("mosquitto did not start: ") + QString::fromLocal8Bit(Broker->Errors).simplified());
            return false;
        }
        return true;
    }

    bool StartDatabase()
    {
        // Durable as a plant's server is, and on the bench's disk; the commit timestamps time each row.
        PostgresServer::Setup setup;
        setup.Parent = Setup.Directory;
        setup.Durable = true;
        setup.Settings = {QStringLiteral("track_commit_timestamp=on")};
        Database = std::make_unique<PostgresServer>(setup);
        if (const std::optional<QString> why = Database->Start()) {
            Fail(QStringLiteral("PostgreSQL did not start: ") + *why);
            return false;
        }
        if (const QString error = Database->Run(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE pourvex"));
            !error.isEmpty()) {
            Fail(QStringLiteral("cannot make the database: ") + error.simplified());
            return false;
        }
        return true;
    }

    QString Url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(Port); }
    QString Program(const char* name) const { return QDir(Setup.Programs).filePath(QLatin1String(name)); }

    bool StartCollector()
    {
        const QString output = Dir.filePath(QStringLiteral("collect"));
        QDir().mkpath(output);
        QStringList arguments{QStringLiteral("--mqtt"), Url(), QStringLiteral("--output-dir"), output,
                              QStringLiteral("--client-id"), QStringLiteral("pourvex-plant-bench")};
        if (Database)
            arguments << QStringLiteral("--database") << Database->Url(QStringLiteral("pourvex"));
        Collector = std::make_unique<Child>(QStringLiteral("pourvex-collect"), Program("pourvex-collect"), arguments,
                                            Dir.path());
        if (!WaitFor([&] { return Collector->Errors.contains("connected to") || Collector->Finished(); }, 10000) ||
            Collector->Finished()) {
            Fail(QStringLiteral("pourvex-collect did not connect: ") +
                 QString::fromLocal8Bit(Collector->Errors).simplified());
            return false;
        }
        return true;
    }

    bool StartMachines()
    {
        for (int i = 1; i <= Setup.Machines; ++i) {
            Machine machine;
            machine.Id = QStringLiteral("plant-%1").arg(i, 2, 10, QLatin1Char('0'));
            machine.WorkDirectory = Dir.filePath(machine.Id);
            machine.Logs = Dir.filePath(machine.Id + QStringLiteral("/logs"));
            QDir().mkpath(machine.Logs);
            const QString link = machine.WorkDirectory + QStringLiteral("/machine.tty");
            machine.Simulator = std::make_unique<Child>(
                machine.Id + QStringLiteral(" simulator"), Program("pourvex-machine-sim"),
                QStringList{QStringLiteral("--rate"), QString::number(Setup.Rate), QStringLiteral("--no-self-check"),
                            QStringLiteral("--quiet"), QStringLiteral("--link"), link},
                machine.WorkDirectory);
            Machines.push_back(std::move(machine));
        }
        // Its first line is the terminal's path: the link is in place by then.
        for (Machine& machine : Machines) {
            Child& sim = *machine.Simulator;
            if (!WaitFor([&] { return sim.Output.contains('\n') || sim.Finished(); }, 10000) || sim.Finished()) {
                Fail(sim.Name + QStringLiteral(" did not start: ") + QString::fromLocal8Bit(sim.Errors).simplified());
                return false;
            }
        }
        for (Machine& machine : Machines)
            machine.Logger = std::make_unique<Child>(
                machine.Id + QStringLiteral(" logger"), Program("pourvex-datalogger"),
                QStringList{QStringLiteral("--headless"), QStringLiteral("--port"),
                            machine.WorkDirectory + QStringLiteral("/machine.tty"), QStringLiteral("--output-dir"),
                            machine.Logs, QStringLiteral("--mqtt"), Url(), QStringLiteral("--machine-id"), machine.Id},
                machine.WorkDirectory);
        for (Machine& machine : Machines) {
            Child& logger = *machine.Logger;
            const auto ready = [&] {
                return logger.Errors.contains("Status : CONNECTED") && logger.Errors.contains("MQTT: connected");
            };
            if (!WaitFor([&] { return ready() || logger.Finished(); }, 15000) || logger.Finished()) {
                Fail(logger.Name + QStringLiteral(" did not connect: ") +
                     QString::fromLocal8Bit(logger.Errors).simplified());
                return false;
            }
        }
        return true;
    }

    bool AllRunning()
    {
        const auto check = [&](Child& child) {
            child.Errors += child.Process.readAllStandardError();
            if (!child.Running())
                Fail(child.Name + QStringLiteral(" ended (%1): ").arg(child.HowEnded()) +
                     QString::fromLocal8Bit(child.Errors).simplified());
            return child.Running();
        };
        bool running = check(*Broker) && check(*Collector);
        for (const Machine& machine : Machines)
            running = running && check(*machine.Simulator) && check(*machine.Logger);
        return running;
    }

    // CPU seconds of every program of the plant, and the bench's own.
    struct Sample
    {
        std::vector<double> Loggers;
        std::vector<double> Simulators;
        double Broker = 0;
        double Collector = 0;
        double Database = 0;
        double Bench = 0;
    };
    Sample Take() const
    {
        Sample sample;
        for (const Machine& machine : Machines) {
            sample.Loggers.push_back(CpuSeconds(machine.Logger->Pid()));
            sample.Simulators.push_back(CpuSeconds(machine.Simulator->Pid()));
        }
        sample.Broker = CpuSeconds(Broker->Pid());
        sample.Collector = CpuSeconds(Collector->Pid());
        if (Database)
            sample.Database = TreeCpuSeconds(Database->ServerPid());
        sample.Bench = CpuSeconds(QCoreApplication::applicationPid());
        return sample;
    }

    void Measure()
    {
        const CoreTicks coresBefore = AllowedCoreTicks();
        const Sample before = Take();
        QElapsedTimer wall;
        wall.start();
        Watch->BeginWindow();
        WindowBegin = QDateTime::currentMSecsSinceEpoch();
        Pause(Setup.Seconds * 1000);
        WindowEnd = QDateTime::currentMSecsSinceEpoch();
        Watch->EndWindow();
        const Sample after = Take();
        const CoreTicks coresAfter = AllowedCoreTicks();
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        if (const uint64_t total = coresAfter.Total - coresBefore.Total; total > 0) {
            Figures.Steal = 100.0 * double(coresAfter.Steal - coresBefore.Steal) / double(total);
            Figures.Idle = 100.0 * double(coresAfter.Idle - coresBefore.Idle) / double(total);
        }
        if (!AllRunning())
            return;
        const auto percent = [&](double from, double to) { return 100.0 * (to - from) / seconds; };
        Figures.Seconds = seconds;
        double simulators = 0;
        for (size_t i = 0; i < Machines.size(); ++i) {
            Figures.LoggerCpu.push_back(percent(before.Loggers[i], after.Loggers[i]));
            simulators += percent(before.Simulators[i], after.Simulators[i]);
        }
        Figures.SimulatorCpu = simulators / double(Machines.size());
        Figures.BrokerCpu = percent(before.Broker, after.Broker);
        Figures.CollectorCpu = percent(before.Collector, after.Collector);
        Figures.DatabaseCpu = Database ? percent(before.Database, after.Database) : 0;
        Figures.BenchCpu = percent(before.Bench, after.Bench);

        CollectorWatch::Window window = Watch->Measured();
        std::sort(window.LatenciesMs.begin(), window.LatenciesMs.end());
        Figures.RowsPerSecond = double(window.Rows) / window.Seconds;
        Figures.Latencies = window.LatenciesMs.size();
        Figures.LatencyP50 = Percentile(window.LatenciesMs, 0.50);
        Figures.LatencyP99 = Percentile(window.LatenciesMs, 0.99);
        Figures.LatencyMax = window.LatenciesMs.empty() ? 0 : window.LatenciesMs.back();
    }

    void StopAndCompare()
    {
        // As the service manager stops them; each saves what it holds and says goodbye to the broker.
        for (Machine& machine : Machines)
            machine.Logger->Terminate();
        const bool loggersEnded = WaitFor(
            [&] {
                return std::all_of(Machines.begin(), Machines.end(),
                                   [](const Machine& m) { return m.Logger->Finished(); });
            },
            30000);
        if (!loggersEnded)
            Figures.Remarks.append(QStringLiteral("a logger did not end within 30 s of SIGTERM"));

        std::vector<QByteArrayList> loggerRows;
        std::vector<size_t> queued; // per machine
        uint64_t expected = 0;
        for (Machine& machine : Machines) {
            if (machine.Logger->Finished() && !machine.Logger->EndedWell())
                Figures.Remarks.append(machine.Logger->Name + QStringLiteral(" ended with status %1")
                                                                  .arg(machine.Logger->Process.exitCode()));
            loggerRows.push_back(CsvRows(machine.Logs));
            expected += uint64_t(loggerRows.back().size());
            // What the logger had not seen acknowledged stays queued for its next start.
            QString error;
            queued.push_back(0);
            if (const auto queue = MessageJournal::Open(machine.WorkDirectory + QStringLiteral("/mqtt-queue/") + machine.Id,
                                                        1000000, error))
                queued.back() = queue->Size();
            else
                Figures.Remarks.append(machine.Id + QStringLiteral(": ") + error);
            Figures.LeftQueued += queued.back();
        }

        // The collector catches up: every row of the loggers' files, or no new row for 5 s (30 s at most).
        QElapsedTimer total;
        total.start();
        uint64_t last = Watch->RowsSeen();
        QElapsedTimer still;
        still.start();
        WaitFor(
            [&] {
                const uint64_t seen = Watch->RowsSeen();
                if (seen != last) {
                    last = seen;
                    still.restart();
                }
                return seen >= expected || still.elapsed() > 5000 || total.elapsed() > 30000;
            },
            31000);
        Collector->Terminate();
        if (!WaitFor([&] { return Collector->Finished(); }, 20000))
            Figures.Remarks.append(QStringLiteral("pourvex-collect did not end within 20 s of SIGTERM"));
        else if (!Collector->EndedWell())
            Figures.Remarks.append(QStringLiteral("pourvex-collect ended with status %1").arg(Collector->Process.exitCode()));
        Watch->Stop();
        std::map<QString, uint64_t> inDatabase; // rows per machine
        if (Database)
            ReadDatabase(inDatabase);
        if (Watch->Unreadable() > 0)
            Figures.Remarks.append(QStringLiteral("%1 rows of the collector's files had no time to read").arg(Watch->Unreadable()));

        for (size_t i = 0; i < Machines.size(); ++i) {
            const Machine& machine = Machines[i];
            const QByteArrayList collected = CsvRows(Dir.filePath(QStringLiteral("collect/") + machine.Id));
            Figures.LoggerRows += uint64_t(loggerRows[i].size());
            Figures.CollectedRows += uint64_t(collected.size());
            if (Database) {
                const uint64_t rows = inDatabase[machine.Id];
                if (rows < uint64_t(loggerRows[i].size())) {
                    Figures.DatabaseLost += uint64_t(loggerRows[i].size()) - rows;
                    Figures.Remarks.append(QStringLiteral("%1: logger %2 rows, database %3")
                                               .arg(machine.Id)
                                               .arg(loggerRows[i].size())
                                               .arg(rows));
                }
            }
            // Records the broker had taken may wait in the queue too, their acknowledgement not seen
            // before the goodbye: the next start sends them again, and the collector passes over them.
            const QString inQueue = queued[i] == 0 ? QString() : QStringLiteral(", %1 left in its queue").arg(queued[i]);
            if (collected == loggerRows[i]) {
                if (!inQueue.isEmpty())
                    Figures.Remarks.append(machine.Id + QStringLiteral(": every row collected") + inQueue);
                continue;
            }
            std::map<QByteArray, int64_t> balance; // logger's rows count up, the collector's down
            for (const QByteArray& row : loggerRows[i])
                ++balance[row];
            for (const QByteArray& row : collected)
                --balance[row];
            uint64_t lost = 0;
            uint64_t extra = 0;
            for (const auto& [row, count] : balance) {
                if (count > 0)
                    lost += uint64_t(count);
                else
                    extra += uint64_t(-count);
            }
            Figures.Lost += lost;
            Figures.Extra += extra;
            Figures.Remarks.append(
                QStringLiteral("%1: logger %2 rows, collector %3: %4 lost, %5 extra%6%7")
                    .arg(machine.Id)
                    .arg(loggerRows[i].size())
                    .arg(collected.size())
                    .arg(lost)
                    .arg(extra)
                    .arg(lost == 0 && extra == 0 ? QStringLiteral(" (the same rows in another order)") : QString(),
                         inQueue));
        }

        for (Machine& machine : Machines)
            machine.Simulator->Terminate();
        Broker->Terminate();
        WaitFor(
            [&] {
                return Broker->Finished() && std::all_of(Machines.begin(), Machines.end(), [](const Machine& m) {
                           return m.Simulator->Finished();
                       });
            },
            10000);

        const QStringList usualLogger = {QStringLiteral("publishing to"), QStringLiteral("logging "),
                                         QStringLiteral("Status : "), QStringLiteral("MQTT: connected"),
                                         QStringLiteral("signal 15"), QStringLiteral("stopped")};
        for (const Machine& machine : Machines)
            RemarkErrors(*machine.Logger, usualLogger, Figures.Remarks);
        RemarkErrors(*Collector,
                     {QStringLiteral("connected to"), QStringLiteral("stopped: "),
                      QStringLiteral("writing into the database"), QStringLiteral("new to the database")},
                     Figures.Remarks);
        RemarkErrors(*Broker, {QStringLiteral("should not be run as root")}, Figures.Remarks);
    }

    // The rows of each machine in the database, and the latency of those committed in the window.
    void ReadDatabase(std::map<QString, uint64_t>& rows)
    {
        QString error;
        for (const QStringList& row : Database->Query(
                 QStringLiteral("pourvex"), QStringLiteral("SELECT machine, count(*) FROM records GROUP BY machine"), &error)) {
            rows[row[0]] = row[1].toULongLong();
            Figures.DatabaseRows += row[1].toULongLong();
        }
        if (!error.isEmpty())
            Figures.Remarks.append(QStringLiteral("the database's rows cannot be counted: ") + error.simplified());
        // A row's transaction's commit time minus the record's time, both of this machine's clock.
        const QString latency = QStringLiteral(R"sql(
            WITH w AS (SELECT extract(epoch FROM pg_xact_commit_timestamp(xmin) - time) * 1000 AS ms
                       FROM records
                       WHERE pg_xact_commit_timestamp(xmin) >= to_timestamp(%1 / 1000.0)
                         AND pg_xact_commit_timestamp(xmin) < to_timestamp(%2 / 1000.0))
            SELECT count(*), coalesce(percentile_disc(0.5) WITHIN GROUP (ORDER BY ms), 0),
                   coalesce(percentile_disc(0.99) WITHIN GROUP (ORDER BY ms), 0), coalesce(max(ms), 0) FROM w
        )sql")
                                    .arg(WindowBegin)
                                    .arg(WindowEnd);
        const std::vector<QStringList> figures = Database->Query(QStringLiteral("pourvex"), latency, &error);
        if (figures.size() != 1 || figures[0].size() != 4) {
            Figures.Remarks.append(QStringLiteral("the database's latency cannot be read: ") + error.simplified());
            return;
        }
        Figures.DatabaseLatencies = figures[0][0].toULongLong();
        Figures.DatabaseRowsPerSecond = double(Figures.DatabaseLatencies) / (double(WindowEnd - WindowBegin) / 1000.0);
        Figures.DatabaseP50 = figures[0][1].toDouble();
        Figures.DatabaseP99 = figures[0][2].toDouble();
        Figures.DatabaseMax = figures[0][3].toDouble();
    }

    const PlantSetup Setup;
    QTemporaryDir Dir;
    int Port = 0;
    std::unique_ptr<Child> Broker;
    std::unique_ptr<Child> Collector;
    std::unique_ptr<PostgresServer> Database;
    qint64 WindowBegin = 0; // ms since 1970, this machine's clock
    qint64 WindowEnd = 0;
    std::vector<Machine> Machines;
    std::unique_ptr<CollectorWatch> Watch;
    PlantFigures Figures;
};

} // namespace

PlantFigures RunPlant(const PlantSetup& setup)
{
    Plant plant(setup);
    return plant.Run();
}
