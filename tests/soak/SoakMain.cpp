// The soak run of the logger: a million status lines, one in a hundred corrupted, through a
// pseudo-terminal at full speed into the real main window, logging and charting; then every row of
// the CSV file is checked against the lines sent. Run by hand or by scripts/soak; not a quick test.
//
//   pourvex-soak [--records N] [--seed N] [--outage [SECONDS]] [--chart-points N] [--keep]
//                [--summary FILE] [--dump FILE]
//
// --outage takes the output directory away for a while in the middle of the run (3 s by default).
// --summary appends one tab-separated line of figures to FILE. --dump only writes the lines, as they
// would go on the wire, to FILE, each preceded by its number and kind (for looking into a failure).
// Exits with 0 when every check passed.

#include <cstdio>

#include <QApplication>
#include <QFile>
#include <QStringList>

#include "SoakRun.h"

namespace {

int Dump(const SoakRun::Options& options, const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    SoakStream stream(options.Seed, options.Records);
    SoakStream::Line line;
    for (size_t i = 1; stream.Next(line); ++i) {
        file.write(QByteArray::number(qulonglong(i)) + ' ' +
                   QByteArray(SoakStream::KindName(line.LineKind).data()) +
                   (line.Row ? " row\t" : " no row\t"));
        file.write(line.Wire);
        if (!line.Wire.endsWith('\n'))
            file.write("<no line end>\n");
    }
    return 0;
}

int Usage(std::FILE* out)
{
    std::fprintf(
        out, "usage: pourvex-soak [--records N] [--seed N] [--outage [SECONDS]] [--chart-points N] [--keep]\n"
             "                    [--summary FILE] [--dump FILE]\n"
             "  --records N       lines to send (default 1000000, at least 100)\n"
             "  --seed N          seed of the lines and of the simulated machine (default 1)\n"
             "  --outage [S]      take the output directory away for S seconds (default 3) in the middle\n"
             "  --chart-points N  points the chart keeps (default 10000)\n"
             "  --keep            leave the working directory and the CSV file behind\n"
             "  --summary FILE    append one tab-separated line of figures to FILE\n"
             "  --dump FILE       only write the lines to FILE, each after its number and kind\n");
    return out == stdout ? 0 : 2;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    SoakRun::Options options;
    QString summaryFile;
    QString dumpFile;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        bool ok = true;
        const auto value = [&]() -> QString {
            if (i + 1 >= args.size()) {
                ok = false;
                return {};
            }
            return args[++i];
        };
        if (arg == QLatin1String("--records")) {
            options.Records = value().toULongLong(&ok);
            ok = ok && options.Records >= SoakStream::Block;
        } else if (arg == QLatin1String("--seed")) {
            options.Seed = value().toUInt(&ok);
        } else if (arg == QLatin1String("--outage")) {
            options.Outage = true;
            if (i + 1 < args.size() && !args[i + 1].startsWith(QLatin1String("--")))
                options.OutageTime = std::chrono::milliseconds(qint64(value().toDouble(&ok) * 1000));
        } else if (arg == QLatin1String("--chart-points")) {
            options.ChartPoints = value().toInt(&ok);
        } else if (arg == QLatin1String("--keep")) {
            options.KeepFiles = true;
        } else if (arg == QLatin1String("--summary")) {
            summaryFile = value();
        } else if (arg == QLatin1String("--help")) {
            return Usage(stdout);
        } else if (arg == QLatin1String("--dump")) {
            dumpFile = value();
        } else {
            ok = false;
        }
        if (!ok)
            return Usage(stderr);
    }

    if (!dumpFile.isEmpty())
        return Dump(options, dumpFile);

    SoakRun run(options);
    const bool passed = run.Run();
    run.Report(stdout);
    if (!summaryFile.isEmpty()) {
        if (std::FILE* out = std::fopen(QFile::encodeName(summaryFile).constData(), "a")) {
            run.Summary(out);
            std::fclose(out);
        }
    }
    return passed ? 0 : 1;
}
