/*
 * Starts the two benchmark programs as separate processes and checks how they answer their command
 * line. Answers_data lists the calls, and Qt Test runs Answers once for each row, with the
 * program, its arguments, the exit status and the texts to find. The expected status also decides
 * which stream is searched: 0 means help on standard output, anything else a message on standard
 * error.
 */
#include <QProcess>
#include <QTest>

// The benchmarks answer --help with what they measure, and refuse what they do not know with exit
// status 2 and a message, before measuring anything.
class TestBenchCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void Answers_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("told"); // texts of the output (help) or of the message (error)

        const QString link = QStringLiteral(POURVEX_LINK_BENCH);
        const QString plant = QStringLiteral(POURVEX_PLANT_BENCH);
        QTest::newRow("link --help") << link << QStringList{"--help"} << 0
                                     << QStringList{"throughput", "rate",      "rate10",        "autosave",
                                                    "fulldisk",   "chartrate", "idle",          "memory",
                                                    "chart",      "--quick",   "--hidden-graph"};
        QTest::newRow("link -h") << link << QStringList{"-h"} << 0 << QStringList{"autosave", "--quick"};
        QTest::newRow("link bogus mode")
            << link << QStringList{"bogus"} << 2 << QStringList{"unknown mode \"bogus\"", "--help"};
        // A valid mode before the unknown one must not start a measurement: the whole list has to
        // be checked first.
        QTest::newRow("link known and bogus mode")
            << link << QStringList{"rate", "rat"} << 2 << QStringList{"unknown mode \"rat\""};
        // Looks for the name without its dashes, so the test does not depend on whether the
        // message repeats them.
        QTest::newRow("link bogus option")
            << link << QStringList{"--fast"} << 2 << QStringList{"fast", "--help"};
        QTest::newRow("plant --help")
            << plant << QStringList{"--help"} << 0
            << QStringList{"--machines", "--find-max", "--seconds",  "--warmup", "--cap",
                           "--time-cap", "--dir",      "--programs", "--keep",   "--database", "--rate",
                           "99th"};
        QTest::newRow("plant bogus mode")
            << plant << QStringList{"bogus"} << 2 << QStringList{"unknown mode \"bogus\"", "--help"};
        QTest::newRow("plant bogus option")
            << plant << QStringList{"--find-min"} << 2 << QStringList{"find-min", "--help"};
        QTest::newRow("plant bad number")
            << plant << QStringList{"--machines", "none"} << 2 << QStringList{"--machines needs a number"};
        // A well-formed number outside the range, where the next row has no number at all; the
        // message has to name the limits.
        QTest::newRow("plant rate beyond the line's")
            << plant << QStringList{"--rate", "300"} << 2 << QStringList{"--rate needs a number from 1 to 256"};
        QTest::newRow("plant rate not a number")
            << plant << QStringList{"--rate", "fast"} << 2 << QStringList{"--rate needs a number"};
    }

    void Answers()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QStringList, told);
        QProcess bench;
        // The offscreen platform lets a benchmark that uses Qt's GUI start on a host without a
        // display. The rest of the environment is passed on unchanged.
        bench.setProcessEnvironment([] {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            return environment;
        }());
        bench.start(program, arguments);
        // Also fails when the program could not be started, and errorString then tells why.
        QVERIFY2(bench.waitForFinished(30000), qPrintable(bench.errorString()));
        const QString out = QString::fromLocal8Bit(bench.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(bench.readAllStandardError());
        // Comes before the exit code, which means nothing after a crash.
        QCOMPARE(bench.exitStatus(), QProcess::NormalExit);
        QCOMPARE(bench.exitCode(), status);
        // Help goes to the output; an error to the error stream, with no table started.
        const QString& text = status == 0 ? out : err;
        for (const QString& part : told)
            QVERIFY2(text.contains(part), qPrintable(part + QStringLiteral(" not in: ") + text));
        // A refusal must come before any work, so neither the head of the result table nor a
        // progress message may appear on either stream.
        if (status != 0)
            QVERIFY2(!out.contains(QStringLiteral("| figure")) && !err.contains(QStringLiteral("measuring")),
                     qPrintable(out + err));
    }
};

QTEST_GUILESS_MAIN(TestBenchCommandLine)
#include "tst_BenchCommandLine.moc"
