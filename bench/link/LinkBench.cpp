// End-to-end measurements of the logger: the real main window on the offscreen platform, connected
// through a pseudo-terminal to a feeder thread that writes the simulated machine's records.
// Prints one table. Nothing here is asserted; it measures. --help lists the measurements.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QWheelEvent>

#include "bench/BenchCommandLine.h"
#include "AskUnsavedRows.h"
#include "ChartPlot.h"
#include "session/LogTableModel.h"
#include "ShowMessage.h"
#include "Startup.h"
#include "session/LinkSession.h"
#include "UnitGraph.h"
#include "UnitMain.h"
#include "PublishingPanel.h"
#include "publish/MqttPublisher.h"
#include "sim/MachineModel.h"
#include "tests/publish/TestBroker.h"
#include "ui_UnitGraph.h"
#include "ui_UnitMain.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double ResidentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

// One thread of this process as the kernel counts it: its voluntary context switches (each a sleep
// that ended, so its wake-ups) and its time on a processor.
struct ThreadFigures
{
    uint64_t Wakeups = 0;
    double CpuSeconds = 0;
};

// The figures of the thread of this name, or none when there is no such thread.
std::optional<ThreadFigures> NamedThreadFigures(const char* name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        ThreadFigures figures;
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("voluntary_ctxt_switches:"))
                    figures.Wakeups = line.mid(24).trimmed().toULongLong();
        // The first figure of schedstat: nanoseconds on a processor, finer than stat's ticks.
        QFile schedstat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (schedstat.open(QIODevice::ReadOnly))
            figures.CpuSeconds = schedstat.readAll().split(' ').front().toDouble() / 1e9;
        return figures;
    }
    return std::nullopt;
}

// Context switches of the threads of this process by thread name: voluntary ones (a sleep that
// ended) and involuntary ones (put aside for another thread), so every time a thread got a
// processor back. A thread that ended meanwhile takes its count with it; the logger's threads live
// as long as the connection, and the feeder's is read neither before it starts nor after it ended.
using SwitchCounts = std::map<QString, uint64_t>;

SwitchCounts ContextSwitches()
{
    SwitchCounts counts;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!comm.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
            continue;
        // Threads started without a name of their own bear the process's: the GUI thread is told apart.
        const QString name = tid.toLongLong() == getpid() ? QStringLiteral("GUI thread")
                                                          : QString::fromLocal8Bit(comm.readAll().trimmed());
        uint64_t& count = counts[name];
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                count += line.mid(line.indexOf(':') + 1).trimmed().toULongLong();
    }
    return counts;
}

// The switches from before to after, by thread name, and their sum under "".
SwitchCounts SwitchesBetween(const SwitchCounts& before, const SwitchCounts& after)
{
    SwitchCounts made;
    for (const auto& [name, count] : after) {
        const auto was = before.find(name);
        const uint64_t since = count - (was == before.end() ? 0 : std::min(was->second, count));
        made[name] = since;
        made[QString()] += since;
    }
    return made;
}

// What this machine charges for waking a thread: one that does nothing but sleep until the next
// tick, `rate` ticks a second, as the logger's GUI thread wakes for each record at that rate.
// Returns its CPU as a share of one core, in percent.
double WakeOnlyPercent(int ticks, double rate)
{
    double cpu = 0;
    std::thread sleeper([&] {
        const double cpu0 = ThreadCpuSeconds();
        const auto start = Clock::now();
        for (int i = 1; i <= ticks; ++i)
            std::this_thread::sleep_until(start + std::chrono::nanoseconds(int64_t(double(i) * 1e9 / rate)));
        cpu = ThreadCpuSeconds() - cpu0;
    });
    sleeper.join();
    return 100.0 * cpu / (double(ticks) / rate);
}

// Runs the event loop for a while without spinning.
void Wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() holds, blocking between events.
template <typename Done> void WaitUntil(Done done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Records of a simulated machine doing automatic fills, prepared before any timing starts.
std::vector<std::string> MachineRecords(size_t count)
{
    MachineModel::Options options;
    options.SelfCheck = false;
    MachineModel machine(options);
    machine.Press('2'); // AUTOFILL entry
    std::vector<std::string> records;
    records.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (i % 3000 == 0)
            machine.Press('1'); // start a fill (or stop a finished one)
        machine.Tick(std::chrono::milliseconds(5));
        records.push_back(machine.Record());
    }
    return records;
}

// The machine's side of the line: writes records into the pseudo-terminal's master.
class Feeder
{
public:
    Feeder()
    {
        char name[256] = {};
        openpty(&Master, &Slave, name, nullptr, nullptr);
        termios tio{};
        tcgetattr(Slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(Slave, TCSANOW, &tio);
        Path = QString::fromLocal8Bit(name);
    }
    ~Feeder()
    {
        Join();
        close(Slave);
        close(Master);
    }

    QString Path;
    std::vector<std::atomic<int64_t>> WrittenAt; // ns since epoch of steady clock, per record
    double CpuSeconds = 0;

    // Writes count records, cycling through the prepared ones; rate 0 means as fast as the line
    // takes them. With stamps, the time of each write is kept (8 bytes a record, so only when
    // measuring latency: it would count as the logger's memory otherwise).
    void Start(const std::vector<std::string>& records, size_t count, double rate, bool stamps)
    {
        Join();
        WrittenAt = std::vector<std::atomic<int64_t>>(stamps ? count : 0);
        Thread = std::thread([this, &records, count, rate, stamps] {
            const double cpu0 = ThreadCpuSeconds();
            const auto start = Clock::now();
            for (size_t i = 0; i < count; ++i) {
                if (rate > 0)
                    std::this_thread::sleep_until(start +
                                                  std::chrono::nanoseconds(int64_t(double(i) * 1e9 / rate)));
                const std::string& r = records[i % records.size()];
                // Taken as the write starts: a feeder put aside by the scheduler right after its
                // write must not make the logger look faster than it is.
                if (stamps)
                    WrittenAt[i].store(Clock::now().time_since_epoch().count(), std::memory_order_release);
                WriteAll(r.data(), r.size());
            }
            CpuSeconds = ThreadCpuSeconds() - cpu0;
        });
    }
    void Join()
    {
        if (Thread.joinable())
            Thread.join();
    }

private:
    void WriteAll(const char* data, size_t size)
    {
        while (size > 0) {
            const ssize_t n = write(Master, data, size);
            if (n > 0) {
                data += n;
                size -= size_t(n);
            } else {
                pollfd p{Master, POLLOUT, 0};
                poll(&p, 1, 10);
            }
        }
    }

    int Master = -1;
    int Slave = -1;
    std::thread Thread;
};

struct Row
{
    const char* Figure;
    QString Value;
    const char* Target;
};

// The application, which also keeps the GUI thread's processor time spent in the paint events of
// one widget (the chart), what it costs to draw apart from what the rest of the logger costs.
class BenchApplication : public QApplication
{
public:
    using QApplication::QApplication;

    QWidget* Watched = nullptr;
    double WatchedPaintSeconds = 0;
    bool CountPaints = false;
    std::map<QString, uint64_t> Paints; // paint events by widget, while CountPaints

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (CountPaints && event->type() == QEvent::Paint)
            ++Paints[QString::fromLatin1(receiver->metaObject()->className()) + u' ' + receiver->objectName()];
        if (receiver != Watched || event->type() != QEvent::Paint)
            return QApplication::notify(receiver, event);
        const double cpu0 = ThreadCpuSeconds();
        const bool done = QApplication::notify(receiver, event);
        WatchedPaintSeconds += ThreadCpuSeconds() - cpu0;
        return done;
    }
};

class Bench
{
public:
    Bench(bool hiddenGraph, int saveEvery) : Records(MachineRecords(20000)), SaveEvery(saveEvery)
    {
        QDir::setCurrent(Dir.path());
        SetMessageHandler(
            [](const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); });
        SetAskUnsavedRowsHandler([](const QString& text) {
            std::fprintf(stderr, "unsaved rows discarded: %s\n", qPrintable(text));
            return UnsavedRowsChoice::Discard;
        });
        CreateForms();
        Main = FormMain;
        C = &Main->Controls();
        Main->show();
        if (!hiddenGraph)
            FormGraph->show();
        C->CheckBoxEnableLogging->setChecked(true);
        C->CheckBoxEnableGraph->setChecked(true);
        C->SpinEditSaveEveryXEntries->setValue(SaveEvery);
        C->EditOutputPath->setText(Dir.path());
        FormGraph->Controls().SpinEditMaxXValues->setValue(100);
        QObject::connect(&Main->Session(), &LinkSession::RecordHandled, Main, [this] { OnRecord(); });
    }
    ~Bench()
    {
        if (Main->Session().Connected())
            Disconnect();
        DestroyForms();
    }

    std::vector<Row> Table;

    void Connect()
    {
        C->EditPort->setText(Line.Path);
        C->ButtonConnectDisconnect->click();
    }
    void Disconnect()
    {
        C->ButtonConnectDisconnect->click();
        WaitUntil([this] { return !Main->Session().Connected(); });
    }

    // Feeds count records at the rate and runs the window until it has handled them all.
    // Returns the logger's CPU seconds and the wall time; keeps the logger's context switches in
    // LastSwitches.
    std::pair<double, double> Run(size_t count, double rate, bool latencies = false)
    {
        Handled = 0;
        Latencies.clear();
        MeasureLatency = latencies;
        Expected = count;
        const SwitchCounts switches0 = ContextSwitches();
        const double cpu0 = ProcessCpuSeconds();
        const auto t0 = Clock::now();
        Line.Start(Records, count, rate, latencies);
        WaitUntil([&] { return Handled >= count; });
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        Line.Join();
        const double cpu = ProcessCpuSeconds() - cpu0 - Line.CpuSeconds;
        LastSwitches = SwitchesBetween(switches0, ContextSwitches());
        return {cpu, wall};
    }

    // The row of the last run's wake-ups: all the process's threads, per record and per second,
    // then those of each thread that woke at all.
    void AddWakeups(const char* figure, size_t count, double wall, const char* target)
    {
        WakeupFigures.push_back(figure);
        const auto perRecord = [&](uint64_t switches) {
            return QString::number(double(switches) / double(count), 'f', 2);
        };
        QString value = perRecord(LastSwitches[QString()]) + QStringLiteral(" (") +
                        QString::number(double(LastSwitches[QString()]) / wall, 'f', 0) +
                        QStringLiteral(" a second; ");
        QStringList threads;
        for (const auto& [name, switches] : LastSwitches)
            if (!name.isEmpty() && switches > 0)
                threads.append(name + u' ' + perRecord(switches));
        Table.push_back({WakeupFigures.back().c_str(), value + threads.join(QStringLiteral(", ")) + u')', target});
    }

    void Throughput(size_t count)
    {
        Connect();
        Run(2000, 0); // warm-up
        const auto [cpu, wall] = Run(count, 0);
        Table.push_back({"throughput, 200,000 records at full speed",
                         QString::number(double(count) / wall, 'f', 0) + QStringLiteral(" records/s"),
                         ">= 200,000 records/s"});
        Table.push_back({"CPU per 10,000 records, full speed",
                         QString::number(cpu / double(count) * 10000, 'f', 3) + QStringLiteral(" s"), ""});
        AddWakeups("thread wake-ups per record at full speed", count, wall, "");
        Disconnect();
    }

    void LineRate(size_t count, double rate = 183)
    {
        Connect();
        const auto [cpu, wall] = Run(count, rate, true);
        if (rate != 183) {
            Table.push_back({"CPU at 10 records/s",
                             QString::number(100.0 * cpu / wall, 'f', 2) + QStringLiteral("% of a core"),
                             "<= 0.2% of a core"});
            AddWakeups("thread wake-ups per record at 10 records/s", count, wall, "");
            Disconnect();
            return;
        }
        std::sort(Latencies.begin(), Latencies.end());
        const auto at = [&](double q) {
            return Latencies[size_t(q * double(Latencies.size() - 1))] / 1000.0;
        };
        Table.push_back({"CPU per 10,000 records at 183 records/s",
                         QString::number(cpu / double(count) * 10000, 'f', 3) + QStringLiteral(" s (") +
                             QString::number(100.0 * cpu / wall, 'f', 2) + QStringLiteral("% of a core)"),
                         "<= 1% of a core"});
        AddWakeups("thread wake-ups per record at 183 records/s", count, wall, "");
        Table.push_back({"latency at 183 records/s, median",
                         QString::number(at(0.5), 'f', 3) + QStringLiteral(" ms"), ""});
        Table.push_back({"latency at 183 records/s, 99th percentile",
                         QString::number(at(0.99), 'f', 3) + QStringLiteral(" ms"), "<= 50 ms (batched)"});

        // The same records with nothing on the screen: what handling them costs without drawing.
        const bool graphShown = FormGraph->isVisible();
        Main->hide();
        FormGraph->hide();
        const auto [hiddenCpu, hiddenWall] = Run(count, rate);
        Main->show();
        if (graphShown)
            FormGraph->show();
        Table.push_back(
            {"CPU at 183 records/s, both windows hidden",
             QString::number(100.0 * hiddenCpu / hiddenWall, 'f', 2) + QStringLiteral("% of a core"), ""});
        Table.push_back(
            {"reference: a thread that only wakes 183 times a second",
             QString::number(WakeOnlyPercent(count / 3, rate), 'f', 2) + QStringLiteral("% of a core"), ""});
        Disconnect();
    }

    // CPU at the line's rate for one autosave count: the default (every row) and the tuned ones.
    void Autosave(size_t count, int every)
    {
        C->SpinEditSaveEveryXEntries->setValue(every);
        Connect();
        const auto [cpu, wall] = Run(count, 183);
        Disconnect();
        C->SpinEditSaveEveryXEntries->setValue(SaveEvery);
        AutosaveFigures.push_back(QStringLiteral("CPU at 183 records/s, autosave every %1 row%2")
                                      .arg(every)
                                      .arg(every == 1 ? QString() : QStringLiteral("s"))
                                      .toStdString());
        Table.push_back({AutosaveFigures.back().c_str(),
                         QString::number(100.0 * cpu / wall, 'f', 2) + QStringLiteral("% of a core"),
                         every == 1 ? "<= 2% of a core offscreen" : "<= 2% of a core"});
    }

    // The default settings with the output directory's file system full: what saves that keep
    // failing cost, in three equal stretches one after the other (flat is the aim). Needs root for
    // the small file system of its own.
    void FullDisk(size_t perStretch)
    {
        if (geteuid() != 0) {
            std::fprintf(stderr, "full-disk part skipped: it mounts a small tmpfs, which needs root\n");
            return;
        }
        const QString mount = Dir.filePath(QStringLiteral("full"));
        QDir().mkpath(mount);
        if (QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                               QStringLiteral("size=256k"), QStringLiteral("tmpfs"), mount}) != 0) {
            std::fprintf(stderr, "full-disk part skipped: mounting a tmpfs failed\n");
            return;
        }
        C->SpinEditSaveEveryXEntries->setValue(1);
        C->EditOutputPath->setText(mount);
        Connect();
        Run(1, 0); // the file exists, with its header
        QFile filler(mount + QStringLiteral("/filler"));
        filler.open(QIODevice::WriteOnly);
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        QStringList stretches;
        for (int i = 0; i < 3; ++i) {
            const auto [cpu, wall] = Run(perStretch, 183);
            stretches.append(QString::number(100.0 * cpu / wall, 'f', 2) + u'%');
        }
        const size_t held = Main->ListViewLogModel().Rows().size();
        filler.remove(); // space is back: Disconnect saves what was held
        Disconnect();
        QProcess::execute(QStringLiteral("umount"), {mount});
        C->EditOutputPath->setText(Dir.path());
        C->SpinEditSaveEveryXEntries->setValue(SaveEvery);
        Table.push_back({"CPU at 183 records/s, output file system full, three stretches",
                         stretches.join(QStringLiteral(" / ")) + QStringLiteral(" of a core (") +
                             QString::number(held) + QStringLiteral(" rows held)"),
                         "flat, <= 5% of a core"});
    }

    void Idle(int seconds)
    {
        Connect();
        Run(100, 0);
        Wait(500); // the last batch's saves and syncs are done
        SwitchCounts switches0 = ContextSwitches();
        double cpu0 = ProcessCpuSeconds();
        Wait(seconds * 1000);
        const double connected = ProcessCpuSeconds() - cpu0;
        const uint64_t connectedSwitches = SwitchesBetween(switches0, ContextSwitches())[QString()];
        Disconnect();
        Wait(500);
        switches0 = ContextSwitches();
        cpu0 = ProcessCpuSeconds();
        Wait(seconds * 1000);
        const double idle = ProcessCpuSeconds() - cpu0;
        const uint64_t idleSwitches = SwitchesBetween(switches0, ContextSwitches())[QString()];
        Table.push_back({"idle CPU, connected, no data",
                         QString::number(100.0 * connected / seconds, 'f', 3) + QStringLiteral("% of a core"),
                         "<= 0.5% of a core"});
        Table.push_back({"idle CPU, not connected",
                         QString::number(100.0 * idle / seconds, 'f', 3) + QStringLiteral("% of a core"),
                         "no measurable use"});
        // The bench's own wait for the stretch's end is one of them.
        Table.push_back({"thread wake-ups a second while idle, connected / not connected",
                         QString::number(double(connectedSwitches) / seconds, 'f', 1) + QStringLiteral(" / ") +
                             QString::number(double(idleSwitches) / seconds, 'f', 1),
                         "none"});
    }

    // CPU at the line's rate with MQTT publishing to a mosquitto of the bench's own on 127.0.0.1 (the
    // queue on the disk in the working directory), and what of it the publisher's thread takes: its
    // wake-ups and its time on a processor, per record.
    void Mqtt(size_t count)
    {
        TestBroker broker;
        if (!broker.Start()) {
            std::fprintf(stderr, "mqtt part skipped: mosquitto did not start\n");
            return;
        }
        MqttSettings settings;
        settings.BrokerUrl = broker.Url();
        settings.MachineId = QStringLiteral("bench");
        Main->Publishing().SetSettings(settings);
        Connect();
        Run(400, 183); // connected to the broker, the queue warm
        const std::optional<ThreadFigures> before = NamedThreadFigures(MqttPublisher::ThreadName);
        const auto [cpu, wall] = Run(count, 183);
        const std::optional<ThreadFigures> after = NamedThreadFigures(MqttPublisher::ThreadName);
        Disconnect();
        Main->Publishing().SetSettings({});
        Table.push_back({"CPU at 183 records/s, MQTT publishing",
                         QString::number(100.0 * cpu / wall, 'f', 2) + QStringLiteral("% of a core"), ""});
        if (!before || !after) {
            std::fprintf(stderr, "mqtt part: the publisher's thread was not found\n");
            return;
        }
        const double wakeups = double(after->Wakeups - before->Wakeups);
        const double threadCpu = after->CpuSeconds - before->CpuSeconds;
        Table.push_back({"MQTT publisher's thread at 183 records/s: wake-ups a second (per record)",
                         QString::number(wakeups / wall, 'f', 1) + QStringLiteral(" (") +
                             QString::number(wakeups / double(count), 'f', 2) + u')',
                         ""});
        Table.push_back({"MQTT publisher's thread at 183 records/s: CPU per record (share of the process)",
                         QString::number(threadCpu / double(count) * 1e6, 'f', 1) + QStringLiteral(" us (") +
                             QString::number(100.0 * threadCpu / cpu, 'f', 0) + QStringLiteral("%)"),
                         ""});
    }

    // Which widgets the window paints while records stream: paint events per widget per batch (a
    // batch is one presentation of the window), the most painted first.
    void Paints(size_t count)
    {
        auto* app = static_cast<BenchApplication*>(qApp);
        size_t batches = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&Main->Session(), &LinkSession::BatchHandled, Main, [&] { ++batches; });
        Connect();
        Run(200, 183); // the window settled
        batches = 0;
        app->Paints.clear();
        app->CountPaints = true;
        const auto [cpu, wall] = Run(count, 183);
        app->CountPaints = false;
        Disconnect();
        QObject::disconnect(counting);
        std::vector<std::pair<uint64_t, QString>> painted;
        for (const auto& [widget, paints] : app->Paints)
            painted.emplace_back(paints, widget);
        std::sort(painted.rbegin(), painted.rend());
        QStringList shown;
        for (const auto& [paints, widget] : painted)
            if (double(paints) >= 0.05 * double(batches)) // not the few paints of a fill's end
                shown.append(widget.trimmed() + u' ' + QString::number(double(paints) / double(std::max<size_t>(batches, 1)), 'f', 2));
        Table.push_back({"paint events per batch at 183 records/s, by widget",
                         QString::number(double(count) / double(std::max<size_t>(batches, 1)), 'f', 1) +
                             QStringLiteral(" records a batch, ") + QString::number(100.0 * cpu / wall, 'f', 2) +
                             QStringLiteral("% of a core: ") + shown.join(QStringLiteral(", ")),
                         ""});
    }

    void Memory(size_t count)
    {
        Connect();
        Run(20000, 0);
        const double before = ResidentMiB();
        Run(count, 0);
        const double after = ResidentMiB();
        Disconnect();
        Table.push_back({"resident memory before / after 1,000,000 records",
                         QString::number(before, 'f', 1) + QStringLiteral(" MiB / ") +
                             QString::number(after, 'f', 1) + QStringLiteral(" MiB (") +
                             QString::number(after - before, 'f', 1) + QStringLiteral(" MiB)"),
                         "grows < 10 MB"});
    }

    // CPU at the line's rate, every row saved, with the chart in the states its redraws differ in.
    void ChartRate(size_t count)
    {
        C->SpinEditSaveEveryXEntries->setValue(1);
        TFormGraph& graph = *FormGraph;
        ChartPlot* chart = graph.Controls().Chart;
        auto* app = static_cast<BenchApplication*>(qApp);
        app->Watched = chart;
        const auto measure = [&](const char* figure) {
            Connect();
            const double paint0 = app->WatchedPaintSeconds;
            const auto [cpu, wall] = Run(count, 183);
            const double paint = app->WatchedPaintSeconds - paint0;
            Disconnect();
            Table.push_back({figure,
                             QString::number(100.0 * cpu / wall, 'f', 2) +
                                 QStringLiteral("% of a core, the chart's paints ") +
                                 QString::number(100.0 * paint / wall, 'f', 2) + u'%',
                             ""});
        };
        graph.Controls().ButtonClearGraph->click();
        measure("CPU at 183 records/s, every row saved, the chart following 100 points");

        const int kept = 100000;
        graph.Controls().SpinEditMaxXValues->setValue(kept);
        for (int i = 0; i < kept; ++i)
            graph.AppendPoint(1000.0 + (i % 977));
        graph.FlushReplot();
        measure("CPU at 183 records/s, every row saved, the chart following 100,000 points");

        chart->xAxis->setRange(chart->xAxis->range().lower + kept * 0.4,
                               chart->xAxis->range().lower + kept * 0.5);
        graph.FlushReplot();
        measure("CPU at 183 records/s, every row saved, the chart exploring a tenth of 100,000 points");

        graph.FollowButton()->click();
        graph.Controls().ButtonClearGraph->click();
        graph.Controls().SpinEditMaxXValues->setValue(100);
        C->SpinEditSaveEveryXEntries->setValue(SaveEvery);
        app->Watched = nullptr;
    }

    void Chart(int points)
    {
        // The common case first: the default 100 points in the default 800x600 window.
        FormGraph->resize(800, 600);
        FormGraph->Controls().ButtonClearGraph->click();
        for (int i = 0; i < 100; ++i)
            FormGraph->AppendPoint(1000.0 + (i % 7));
        const double smallRedraw = RedrawMs(500);

        FormGraph->Controls().SpinEditMaxXValues->setValue(points);
        FormGraph->Controls().ButtonClearGraph->click();
        const double before = ResidentMiB();
        for (int i = 0; i < points; ++i)
            FormGraph->AppendPoint(1000.0 + (i % 977));
        FormGraph->FlushReplot();
        const double kept = ResidentMiB() - before;
        // Appends at the full rate with the window redrawing as it goes.
        const int appends = 200000;
        const double cpu0 = ProcessCpuSeconds();
        for (int i = 0; i < appends; ++i) {
            FormGraph->AppendPoint(1000.0 + (i % 611));
            if (i % 50 == 0)
                QCoreApplication::processEvents();
        }
        Wait(50);
        const double perPoint = (ProcessCpuSeconds() - cpu0) / appends;
        const double redraw = RedrawMs(10);
        // Exploring, zoomed in on a tenth of the points: the copy is made of the stretch in view.
        ChartPlot* chart = FormGraph->Controls().Chart;
        const double wheel = WheelMs(chart, 14);
        const double zoomedRedraw = RedrawMs(10);
        FormGraph->FollowButton()->click();
        Table.push_back({"chart, 100 points kept: one redraw",
                         QString::number(smallRedraw, 'f', 2) + QStringLiteral(" ms"), ""});
        Table.push_back({"chart, 1,000,000 points kept: CPU per appended point",
                         QString::number(perPoint * 1e6, 'f', 3) + QStringLiteral(" us"),
                         "within the CPU target"});
        Table.push_back({"chart, 1,000,000 points kept: one redraw",
                         QString::number(redraw, 'f', 1) + QStringLiteral(" ms"), "<= 16 ms"});
        Table.push_back({"chart, 1,000,000 points kept: one wheel step of zoom, until painted",
                         QString::number(wheel, 'f', 1) + QStringLiteral(" ms"), "<= 16 ms"});
        Table.push_back({"chart, 1,000,000 points kept, zoomed in on a tenth: one redraw",
                         QString::number(zoomedRedraw, 'f', 1) + QStringLiteral(" ms"), "<= 16 ms"});
        Table.push_back({"chart, memory of 1,000,000 points",
                         QString::number(kept, 'f', 1) + QStringLiteral(" MiB"), ""});
        FormGraph->Controls().ButtonClearGraph->click();
        FormGraph->Controls().SpinEditMaxXValues->setValue(100);
    }

private:
    // Milliseconds of one redraw after an appended point: the chart rebuilt, then painted into the
    // window by the event loop, as the user sees it.
    static double RedrawMs(int redraws)
    {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < redraws; ++i) {
            FormGraph->AppendPoint(1000.0);
            FormGraph->FlushReplot();
            QCoreApplication::processEvents();
        }
        return double(t.nsecsElapsed()) / 1e6 / redraws;
    }

    // Milliseconds of one step of the mouse wheel over the middle of the chart, until the zoomed
    // view is painted; each step keeps 85% of the ranges, 14 steps about a tenth.
    static double WheelMs(ChartPlot* chart, int steps)
    {
        const QPointF at = chart->axisRect()->center();
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < steps; ++i) {
            QWheelEvent wheel(at, chart->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(chart, &wheel);
            QCoreApplication::processEvents();
        }
        return double(t.nsecsElapsed()) / 1e6 / steps;
    }

    void OnRecord()
    {
        const size_t index = Handled++;
        if (!MeasureLatency || index >= Line.WrittenAt.size())
            return;
        const int64_t now = Clock::now().time_since_epoch().count();
        int64_t written = 0;
        while ((written = Line.WrittenAt[index].load(std::memory_order_acquire)) == 0)
            std::this_thread::yield();
        Latencies.push_back(double(now - written) / 1000.0); // microseconds
    }

    QTemporaryDir Dir;
    std::deque<std::string> AutosaveFigures; // the texts of the table's autosave rows
    std::deque<std::string> WakeupFigures; // the texts of the table's wake-up rows
    std::vector<std::string> Records;
    int SaveEvery = 100;
    SwitchCounts LastSwitches; // by thread name, their sum under ""
    Feeder Line;
    TFormMain* Main = nullptr;
    Ui::TFormMain* C = nullptr;
    size_t Handled = 0;
    size_t Expected = 0;
    bool MeasureLatency = false;
    std::vector<double> Latencies;
};

// The measurements that can be picked by name, in the order they run.
struct Mode
{
    const char* Name;
    const char* Measures;
    bool ByDefault;
};
constexpr Mode Modes[] = {
    {"throughput", "records per second at full speed (200,000 records), and the CPU per 10,000", true},
    {"rate",
     "CPU and latency (median, 99th percentile) at the line's 183 records/s, autosave every 100 rows (or --save-every); "
     "then the same with both windows hidden, and what waking a thread 183 times a second costs",
     true},
    {"rate10", "CPU at 10 records/s, autosave every 100 rows or --save-every (only when named)", false},
    {"autosave", "CPU at 183 records/s with autosave every row (the default), every 10 and every 100 rows",
     true},
    {"fulldisk", "CPU at 183 records/s, every row saved, while the output file system is full (needs root)",
     true},
    {"chartrate",
     "CPU at 183 records/s, every row saved, the chart following 100 points, following 100,000 and "
     "exploring a tenth of 100,000 (only when named)",
     false},
    {"idle", "CPU while connected with no data, and while not connected", true},
    {"paints",
     "the widgets painted at 183 records/s, by paint events per batch of records, the most painted first "
     "(only when named)",
     false},
    {"memory", "resident memory before and after 1,000,000 records", true},
    {"mqtt",
     "CPU at 183 records/s publishing to a mosquitto of its own, autosave every 100 rows (or --save-every), and the MQTT "
     "publisher thread's wake-ups and CPU per record (only when named)",
     false},
    {"chart",
     "the chart alone: one redraw with 100 and with 1,000,000 points kept, the CPU per appended point, "
     "a wheel step of zoom, a redraw zoomed in, the memory of the points",
     true},
};

QString ModesHelp()
{
    QString text = QStringLiteral(
        "Measures the logger end to end: the real main window connected through a pseudo-terminal to a "
        "feeder "
        "thread that writes the simulated machine's records, logging on and the graph shown. CPU figures are "
        "the "
        "process's own (the feeder's subtracted), as a share of one core. Prints one table.\n\n"
        "Modes (all but rate10, chartrate and mqtt when none is named):");
    for (const Mode& mode : Modes)
        text +=
            QStringLiteral("\n  %1  %2").arg(QLatin1String(mode.Name), -10).arg(QLatin1String(mode.Measures));
    return text;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(ModesHelp());
    parser.addHelpOption();
    const QCommandLineOption quickOption(QStringLiteral("quick"),
                                         QStringLiteral("Short runs: about half a minute in all."));
    const QCommandLineOption hiddenGraphOption(QStringLiteral("hidden-graph"),
                                               QStringLiteral("Leaves the graph window closed."));
    const QCommandLineOption saveEveryOption(
        QStringLiteral("save-every"),
        QStringLiteral("Autosave every <rows> rows where a measurement does not set its own (100 unless "
                       "given; 1, every row, is the logger's own default)."),
        QStringLiteral("rows"), QStringLiteral("100"));
    parser.addOptions({quickOption, hiddenGraphOption, saveEveryOption});
    parser.addPositionalArgument(QStringLiteral("modes"), QStringLiteral("The measurements to run, by name."),
                                 QStringLiteral("[mode...]"));
    const auto fail = [](const QString& message) {
        return BenchCommandLine::UsageError("pourvex-link-bench", message);
    };
    if (const std::optional<int> end = BenchCommandLine::Parse(parser, app.arguments(), "pourvex-link-bench"))
        return *end;
    const QStringList parts = parser.positionalArguments();
    for (const QString& part : parts)
        if (std::none_of(std::begin(Modes), std::end(Modes),
                         [&](const Mode& mode) { return part == mode.Name; }))
            return fail(QStringLiteral("unknown mode \"%1\"").arg(part));
    const bool quick = parser.isSet(quickOption);
    const auto want = [&](const char* part) {
        const auto mode = std::find_if(std::begin(Modes), std::end(Modes),
                                       [&](const Mode& m) { return std::strcmp(m.Name, part) == 0; });
        return parts.isEmpty() ? mode->ByDefault : parts.contains(QLatin1String(part));
    };

    bool saveEveryValid = false;
    const int saveEvery = parser.value(saveEveryOption).toInt(&saveEveryValid);
    if (!saveEveryValid || saveEvery < 1 || saveEvery > 9999)
        return fail(QStringLiteral("--save-every takes a number of rows from 1 to 9999"));
    Bench bench(parser.isSet(hiddenGraphOption), saveEvery);
    std::fprintf(stderr, "measuring (about %s)...\n", quick ? "half a minute" : "two minutes");
    if (want("throughput"))
        bench.Throughput(quick ? 20000 : 200000);
    if (want("rate"))
        bench.LineRate(quick ? 200 : 3000);
    if (want("rate10"))
        bench.LineRate(quick ? 30 : 300, 10);
    if (want("autosave"))
        for (const int every : {1, 10, 100})
            bench.Autosave(quick ? 200 : 3000, every);
    if (want("fulldisk"))
        bench.FullDisk(quick ? 400 : 11000);
    if (want("chartrate"))
        bench.ChartRate(quick ? 200 : 3000);
    if (want("idle"))
        bench.Idle(quick ? 1 : 10);
    if (want("paints"))
        bench.Paints(quick ? 200 : 3000);
    if (want("memory"))
        bench.Memory(quick ? 100000 : 1000000);
    if (want("chart"))
        bench.Chart(1000000);
    if (want("mqtt"))
        bench.Mqtt(quick ? 400 : 3000);

    std::printf("Autosave every %d row%s, the graph window %s, platform %s.\n\n", saveEvery,
                saveEvery == 1 ? "" : "s", parser.isSet(hiddenGraphOption) ? "closed" : "shown",
                qPrintable(QGuiApplication::platformName()));
    std::printf("| figure | measured | target |\n|---|---|---|\n");
    for (const Row& row : bench.Table)
        std::printf("| %s | %s | %s |\n", row.Figure, qPrintable(row.Value), row.Target);
    return 0;
}
