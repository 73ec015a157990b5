// The plant as it runs: simulated machines at the line's rate, a headless logger on each with the
// default settings publishing to a broker, and the collector writing every machine's rows. Measures
// the programs' CPU and the time from a record's handling by a logger to its row in the collector's
// file, and checks that every row of every logger reached the collector. Prints one table; nothing
// here is asserted.
//
//   pourvex-plant-bench --machines N     one plant of N machines
//   pourvex-plant-bench --find-max       plants of 1, 2, 4, 8, 12, 16, 24, 32, ... machines
//                                        until one fails: the largest that loses nothing and keeps
//                                        the 99th percentile within 50 ms
//   --database                           the collector writes into a PostgreSQL of the bench's
//                                        own too: the server's CPU and the time to each row's commit

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include "bench/BenchCommandLine.h"
#include "Plant.h"

#include <sched.h>
#include <sys/vfs.h>

namespace {

constexpr double TargetP99Ms = 50;
constexpr double TargetLoggerCpu = 1; // percent of a core
// Rows that come slower than the simulators' rate are told: a simulator on a starved core loses beats
// (it never sends a burst to catch up), and one whose logger falls behind drops what is not read at
// the terminal, before any file; neither shows as a row lost between the logger and the collector.
constexpr double RateShare = 0.98;

bool Passes(const PlantFigures& f)
{
    return f.Failure.isEmpty() && f.Lost == 0 && f.Extra == 0 && f.DatabaseLost == 0 && f.LatencyP99 <= TargetP99Ms;
}

bool RateShort(const PlantFigures& f, double rate) { return f.RowsPerSecond < RateShare * rate * f.Machines; }

QString Number(double value, int decimals) { return QString::number(value, 'f', decimals); }

// A share of a core, and in parentheses per machine.
QString PerMachine(double cpu, int machines)
{
    return Number(cpu, 1) + QStringLiteral("% (") + Number(cpu / machines, 2) + QStringLiteral("%)");
}

// The database's columns: its CPU, and the time from a record to its row's commit.
QString DatabaseColumns(const PlantFigures& f, bool database)
{
    if (!database)
        return QStringLiteral(" | |");
    return QStringLiteral(" %1 | %2 / %3 / %4 ms (%5 rows/s), %6 rows, %7 missing |")
        .arg(PerMachine(f.DatabaseCpu, f.Machines), Number(f.DatabaseP50, 0), Number(f.DatabaseP99, 0),
             Number(f.DatabaseMax, 0), Number(f.DatabaseRowsPerSecond, 0))
        .arg(f.DatabaseRows)
        .arg(f.DatabaseLost);
}

void PrintTable(const std::vector<PlantFigures>& runs, double rate, bool database)
{
    std::printf("| machines | logger CPU, mean / max | simulator CPU, mean | broker CPU (per machine) | collector CPU "
                "(per machine) | database CPU (per machine) | record to database commit p50 / p99 / max | bench CPU "
                "| rows/s into the collector (per machine) | record to collector file p50 / p99 / max "
                "| rows logged / collected | lost / extra (left queued) | cores idle / stolen | passes |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const PlantFigures& f : runs) {
        if (!f.Failure.isEmpty()) {
            std::printf("| %d | not measured: %s | | | | | | | | | | | | no |\n", f.Machines, qPrintable(f.Failure));
            continue;
        }
        double mean = 0;
        double max = 0;
        for (const double cpu : f.LoggerCpu) {
            mean += cpu;
            max = std::max(max, cpu);
        }
        mean /= double(f.LoggerCpu.size());
        std::printf("| %d | %s%% / %s%% | %s%% | %s | %s |%s %s%% | %s (%s) | %s / %s / %s ms | %llu / %llu | %llu / %llu "
                    "(%llu) | %s%% / %s%% | %s |\n",
                    f.Machines, qPrintable(Number(mean, 2)), qPrintable(Number(max, 2)),
                    qPrintable(Number(f.SimulatorCpu, 2)), qPrintable(PerMachine(f.BrokerCpu, f.Machines)),
                    qPrintable(PerMachine(f.CollectorCpu, f.Machines)), qPrintable(DatabaseColumns(f, database)),
                    qPrintable(Number(f.BenchCpu, 1)),
                    qPrintable(Number(f.RowsPerSecond, 0)), qPrintable(Number(f.RowsPerSecond / f.Machines, 1)),
                    qPrintable(Number(f.LatencyP50, 0)), qPrintable(Number(f.LatencyP99, 0)),
                    qPrintable(Number(f.LatencyMax, 0)), static_cast<unsigned long long>(f.LoggerRows),
                    static_cast<unsigned long long>(f.CollectedRows), static_cast<unsigned long long>(f.Lost),
                    static_cast<unsigned long long>(f.Extra), static_cast<unsigned long long>(f.LeftQueued),
                    qPrintable(Number(f.Idle, 0)), qPrintable(Number(f.Steal, 0)),
                    Passes(f) ? (RateShort(f, rate) ? "yes, rate short" : "yes") : "no");
    }
}

void Report(const PlantFigures& f, double rate, bool database)
{
    if (!f.Failure.isEmpty()) {
        std::fprintf(stderr, "  %d machines: not measured: %s\n", f.Machines, qPrintable(f.Failure));
        return;
    }
    double max = 0;
    for (const double cpu : f.LoggerCpu)
        max = std::max(max, cpu);
    std::fprintf(stderr,
                 "  %d machines, %.1f s: logger CPU max %.2f%%, broker %.1f%%, collector %.1f%%, %.0f rows/s, "
                 "p99 %.0f ms, %llu lost, %llu extra, %llu left queued, cores %.0f%% idle and %.0f%% stolen: %s\n",
                 f.Machines, f.Seconds, max, f.BrokerCpu, f.CollectorCpu, f.RowsPerSecond, f.LatencyP99,
                 static_cast<unsigned long long>(f.Lost), static_cast<unsigned long long>(f.Extra),
                 static_cast<unsigned long long>(f.LeftQueued), f.Idle, f.Steal, Passes(f) ? "passes" : "fails");
    if (database)
        std::fprintf(stderr,
                     "    database: CPU %.1f%%, record to commit p50 %.0f ms, p99 %.0f ms, max %.0f ms, %.0f rows/s, "
                     "%llu rows, %llu missing\n",
                     f.DatabaseCpu, f.DatabaseP50, f.DatabaseP99, f.DatabaseMax, f.DatabaseRowsPerSecond,
                     static_cast<unsigned long long>(f.DatabaseRows), static_cast<unsigned long long>(f.DatabaseLost));
    if (RateShort(f, rate))
        std::fprintf(stderr,
                     "    rows came at %.1f/s per machine, below the simulators' %.0f: simulators that lost beats, or "
                     "records dropped at a terminal a logger did not read in time\n",
                     f.RowsPerSecond / f.Machines, rate);
    for (const QString& remark : f.Remarks)
        std::fprintf(stderr, "    %s\n", qPrintable(remark));
}

// The benchmark measures what a plant writes to its disk: tmpfs or ramfs would hide every sync.
QString MemoryFileSystem(const QString& directory)
{
    struct statfs info = {};
    if (statfs(QFile::encodeName(directory).constData(), &info) != 0)
        return QStringLiteral("cannot be examined");
    constexpr long Tmpfs = 0x01021994;
    constexpr long Ramfs = 0x858458f6;
    if (long(info.f_type) == Tmpfs)
        return QStringLiteral("is on tmpfs");
    if (long(info.f_type) == Ramfs)
        return QStringLiteral("is on ramfs");
    return {};
}

int CoresAllowed()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Measures a plant of simulated machines at 183 records/s (--rate), a headless logger on each with the default "
        "settings, a mosquitto of its own on 127.0.0.1 and pourvex-collect, each a real process: the CPU of "
        "each program, the time from a record's handling by a logger to its row in the collector's file "
        "(median, 99th percentile, most), and whether every logged row reached the collector. With --database "
        "the collector writes into a PostgreSQL of the bench's own as well (durable, on --dir, commit "
        "timestamps on): the server's CPU, all its processes, and the time from a record's handling by a logger "
        "to the commit of its row (median, 99th percentile, most). Prints one table.\n\n"
        "Modes: one plant (--machines N, the default), or --find-max: plants of 1, 2, 4, 8, 12, 16, 24, 32, "
        "40, 48, 56 and 64 machines (80, 96 and 128 with a larger --cap) until one loses a row or its 99th "
        "percentile exceeds 50 ms."));
    parser.addHelpOption();
    const QCommandLineOption machinesOption(QStringLiteral("machines"), QStringLiteral("One plant of N machines."),
                                            QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption findMaxOption(QStringLiteral("find-max"),
                                           QStringLiteral("Plants of more and more machines until one fails."));
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("Seconds measured per plant."),
                                           QStringLiteral("S"), QStringLiteral("30"));
    const QCommandLineOption warmupOption(QStringLiteral("warmup"), QStringLiteral("Seconds of warm-up per plant."),
                                          QStringLiteral("S"), QStringLiteral("3"));
    const QCommandLineOption capOption(QStringLiteral("cap"), QStringLiteral("With --find-max: machines at most."),
                                       QStringLiteral("N"), QStringLiteral("64"));
    const QCommandLineOption timeCapOption(QStringLiteral("time-cap"),
                                           QStringLiteral("With --find-max: minutes at most; no plant starts that "
                                                          "would end after them."),
                                           QStringLiteral("MIN"), QStringLiteral("15"));
    const QCommandLineOption dirOption(QStringLiteral("dir"),
                                       QStringLiteral("Where the plants' files go (a real disk, not tmpfs)."),
                                       QStringLiteral("DIR"), QStringLiteral("/var/tmp"));
    const QCommandLineOption programsOption(QStringLiteral("programs"),
                                            QStringLiteral("The directory of pourvex-datalogger, pourvex-collect and "
                                                           "pourvex-machine-sim."),
                                            QStringLiteral("DIR"), QStringLiteral(POURVEX_PROGRAMS));
    const QCommandLineOption keepOption(QStringLiteral("keep"), QStringLiteral("Leave the plants' files behind."));
    const QCommandLineOption databaseOption(
        QStringLiteral("database"),
        QStringLiteral("The collector writes into a PostgreSQL the bench starts (Debian: postgresql) too."));
    const QCommandLineOption rateOption(QStringLiteral("rate"),
                                        QStringLiteral("Records a second per machine (the machine's usual is 10)."),
                                        QStringLiteral("R"), QStringLiteral("183"));
    parser.addOptions({machinesOption, findMaxOption, secondsOption, warmupOption, capOption, timeCapOption,
                       dirOption, programsOption, keepOption, databaseOption, rateOption});
    const auto fail = [](const QString& message) {
        return BenchCommandLine::UsageError("pourvex-plant-bench", message);
    };
    if (const std::optional<int> end =
            BenchCommandLine::Parse(parser, app.arguments(), "pourvex-plant-bench"))
        return *end;
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unknown mode \"%1\": the modes are options").arg(parser.positionalArguments().first()));

    PlantSetup setup;
    bool ok = true;
    const auto number = [&](const QCommandLineOption& option, int least) {
        bool read = false;
        const int value = parser.value(option).toInt(&read);
        if (!read || value < least) {
            std::fprintf(stderr, "pourvex-plant-bench: --%s needs a number of at least %d\n",
                         qPrintable(option.names().first()), least);
            ok = false;
        }
        return value;
    };
    setup.Machines = number(machinesOption, 1);
    setup.Seconds = number(secondsOption, 1);
    setup.WarmupSeconds = number(warmupOption, 0);
    const int cap = number(capOption, 1);
    const int timeCapMinutes = number(timeCapOption, 1);
    setup.Directory = QFileInfo(parser.value(dirOption)).absoluteFilePath();
    setup.Programs = parser.value(programsOption);
    setup.Keep = parser.isSet(keepOption);
    setup.Database = parser.isSet(databaseOption);
    bool rateRead = false;
    setup.Rate = parser.value(rateOption).toDouble(&rateRead);
    if (!rateRead || setup.Rate < 1 || setup.Rate > 256) {
        std::fprintf(stderr, "pourvex-plant-bench: --rate needs a number from 1 to 256 (the line carries 256 at most)\n");
        ok = false;
    }
    if (!ok)
        return 2;
    if (!QFileInfo(setup.Directory).isDir()) {
        std::fprintf(stderr, "pourvex-plant-bench: %s is no directory\n", qPrintable(setup.Directory));
        return 2;
    }
    if (const QString memory = MemoryFileSystem(setup.Directory); !memory.isEmpty()) {
        std::fprintf(stderr, "pourvex-plant-bench: %s %s: give --dir on a real disk\n", qPrintable(setup.Directory),
                     qPrintable(memory));
        return 2;
    }

    std::fprintf(stderr, "pourvex-plant-bench: %s, %d cores allowed, files in %s, %d s warm-up, %d s measured, %.0f "
                         "records/s per machine, %s\n",
                 qPrintable(QDateTime::currentDateTime().toString(Qt::ISODate)), CoresAllowed(),
                 qPrintable(setup.Directory), setup.WarmupSeconds, setup.Seconds, setup.Rate,
                 setup.Database ? "CSV files and PostgreSQL" : "CSV files only");
    std::vector<PlantFigures> runs;
    if (!parser.isSet(findMaxOption)) {
        runs.push_back(RunPlant(setup));
        Report(runs.back(), setup.Rate, setup.Database);
    } else {
        QElapsedTimer elapsed;
        elapsed.start();
        qint64 longest = 0; // ms of the longest plant so far, start and stop included
        int largest = 0;
        for (const int machines : {1, 2, 4, 8, 12, 16, 24, 32, 40, 48, 56, 64, 80, 96, 128}) {
            if (machines > cap)
                break;
            // A larger plant takes longer to start and stop; the next is assumed half as long again.
            if (elapsed.elapsed() + longest * 3 / 2 > qint64(timeCapMinutes) * 60000) {
                std::fprintf(stderr, "  the time cap of %d minutes ends the search before %d machines\n",
                             timeCapMinutes, machines);
                break;
            }
            setup.Machines = machines;
            QElapsedTimer one;
            one.start();
            runs.push_back(RunPlant(setup));
            longest = std::max(longest, one.elapsed());
            Report(runs.back(), setup.Rate, setup.Database);
            if (!Passes(runs.back()))
                break;
            largest = machines;
        }
        std::fprintf(stderr, "  largest plant that passes: %d machines\n", largest);
        std::printf("Largest plant that loses nothing and keeps the 99th percentile within %.0f ms: %d machines\n\n",
                    TargetP99Ms, largest);
    }
    PrintTable(runs, setup.Rate, setup.Database);
    std::printf("\nTargets: at most %.0f%% of a core per logger; 99th percentile record to collector file at most "
                "%.0f ms.\n",
                TargetLoggerCpu, TargetP99Ms);
    return 0;
}
