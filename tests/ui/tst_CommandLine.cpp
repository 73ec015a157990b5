#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "CommandLine.h"

namespace {

CommandLine Parse(const QStringList& arguments, const QString& dataHome = QString(),
                  const QString& home = QStringLiteral("/home/operator"))
{
    return ParseCommandLine(QStringList{QStringLiteral("pourvex-datalogger")} + arguments, dataHome, home);
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void NoArgumentsRunWhereStarted()
    {
        const CommandLine c = Parse({});
        QCOMPARE(c.What, CommandLine::Outcome::Run);
        QVERIFY(c.WorkDir.isEmpty());
        QCOMPARE(c.QtArguments, QStringList{QStringLiteral("pourvex-datalogger")});
    }

    void VersionAndHelpEndWithStatusZero()
    {
        for (const QString& option : {QStringLiteral("--version"), QStringLiteral("-v")}) {
            const CommandLine c = Parse({QStringLiteral("--workdir"), QStringLiteral("/tmp/x"), option});
            QCOMPARE(c.What, CommandLine::Outcome::Exit);
            QCOMPARE(c.ExitStatus, 0);
            QCOMPARE(c.Output, QStringLiteral("pourvex-datalogger " POURVEX_VERSION "\n"));
            QVERIFY(c.Error.isEmpty());
        }
        for (const QString& option : {QStringLiteral("--help"), QStringLiteral("-h")}) {
            const CommandLine c = Parse({option});
            QCOMPARE(c.What, CommandLine::Outcome::Exit);
            QCOMPARE(c.ExitStatus, 0);
            QVERIFY(c.Output.startsWith(QStringLiteral("Usage: pourvex-datalogger")));
            QVERIFY(c.Output.contains(QStringLiteral("--workdir DIR")));
            QVERIFY(c.Output.contains(QStringLiteral("--user-workdir")));
        }
    }

    void WorkDirTakesItsValueSeparateOrInline()
    {
        QCOMPARE(Parse({QStringLiteral("--workdir"), QStringLiteral("logs/a b")}).WorkDir, QStringLiteral("logs/a b"));
        QCOMPARE(Parse({QStringLiteral("--workdir=/srv/pourvex")}).WorkDir, QStringLiteral("/srv/pourvex"));
    }

    void UserWorkDirFollowsTheXdgRules()
    {
        QCOMPARE(Parse({QStringLiteral("--user-workdir")}, QStringLiteral("/data/xdg")).WorkDir,
                 QStringLiteral("/data/xdg/pourvex-datalogger"));
        QCOMPARE(Parse({QStringLiteral("--user-workdir")}).WorkDir,
                 QStringLiteral("/home/operator/.local/share/pourvex-datalogger"));
        // A relative XDG_DATA_HOME is ignored.
        QCOMPARE(Parse({QStringLiteral("--user-workdir")}, QStringLiteral("relative/data")).WorkDir,
                 QStringLiteral("/home/operator/.local/share/pourvex-datalogger"));
    }

    void QtOptionsPassThroughWithTheirValues()
    {
        const CommandLine c = Parse({QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--workdir"),
                                     QStringLiteral("/w"), QStringLiteral("-reverse")});
        QCOMPARE(c.What, CommandLine::Outcome::Run);
        QCOMPARE(c.WorkDir, QStringLiteral("/w"));
        QCOMPARE(c.QtArguments, (QStringList{QStringLiteral("pourvex-datalogger"), QStringLiteral("-platform"),
                                             QStringLiteral("offscreen"), QStringLiteral("-reverse")}));
    }

    void HeadlessTakesItsOverrides()
    {
        const CommandLine plain = Parse({QStringLiteral("--headless")});
        QCOMPARE(plain.What, CommandLine::Outcome::Run);
        QVERIFY(plain.Headless);
        QVERIFY(!plain.Port && !plain.OutputDir && !plain.Autosave && !plain.NoLog);

        const CommandLine c =
            Parse({QStringLiteral("--port"), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("--output-dir=/srv/logs"),
                   QStringLiteral("--autosave"), QStringLiteral("9999"), QStringLiteral("--no-log"),
                   QStringLiteral("--headless"), QStringLiteral("--workdir"), QStringLiteral("/w")});
        QCOMPARE(c.What, CommandLine::Outcome::Run);
        QVERIFY(c.Headless);
        QCOMPARE(c.Port, QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(c.OutputDir, QStringLiteral("/srv/logs"));
        QCOMPARE(c.Autosave, 9999);
        QVERIFY(c.NoLog);
        QCOMPARE(c.WorkDir, QStringLiteral("/w"));
        QVERIFY(Parse({QStringLiteral("--help")}).Output.contains(QStringLiteral("--headless")));
    }

    void UsageErrorsEndWithStatusTwo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown long option") << QStringList{QStringLiteral("--verbose")}
                                             << QStringLiteral("unknown option '--verbose'");
        QTest::newRow("stray word") << QStringList{QStringLiteral("logs")} << QStringLiteral("unknown option 'logs'");
        QTest::newRow("workdir without value") << QStringList{QStringLiteral("--workdir")}
                                               << QStringLiteral("--workdir needs a directory");
        QTest::newRow("workdir empty") << QStringList{QStringLiteral("--workdir=")}
                                       << QStringLiteral("--workdir needs a directory");
        QTest::newRow("two work dirs") << QStringList{QStringLiteral("--workdir=/a"), QStringLiteral("--user-workdir")}
                                       << QStringLiteral("only one of --workdir and --user-workdir");
        QTest::newRow("version with value") << QStringList{QStringLiteral("--version=2")}
                                            << QStringLiteral("--version takes no value");
        const QString autosave = QStringLiteral("--autosave needs a number of rows from 1 to 9999");
        for (const char* value : {"0", "10000", "ten", "-1", ""})
            QTest::addRow("autosave %s", value)
                << QStringList{QStringLiteral("--headless"), QStringLiteral("--autosave"), QString::fromLatin1(value)}
                << autosave;
        QTest::newRow("autosave missing") << QStringList{QStringLiteral("--headless"), QStringLiteral("--autosave")}
                                          << autosave;
        QTest::newRow("port missing") << QStringList{QStringLiteral("--headless"), QStringLiteral("--port")}
                                      << QStringLiteral("--port needs a value");
        QTest::newRow("output dir empty") << QStringList{QStringLiteral("--headless"), QStringLiteral("--output-dir=")}
                                          << QStringLiteral("--output-dir needs a value");
        QTest::newRow("headless with value") << QStringList{QStringLiteral("--headless=yes")}
                                             << QStringLiteral("--headless takes no value");
        const QString alone = QStringLiteral("--port, --output-dir, --autosave and --no-log go with --headless");
        QTest::newRow("port without headless") << QStringList{QStringLiteral("--port=/dev/ttyS0")} << alone;
        QTest::newRow("no-log without headless") << QStringList{QStringLiteral("--no-log")} << alone;
    }

    void UsageErrorsEndWithStatusTwo()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const CommandLine c = Parse(arguments);
        QCOMPARE(c.What, CommandLine::Outcome::Exit);
        QCOMPARE(c.ExitStatus, 2);
        QVERIFY(c.Output.isEmpty());
        QVERIFY2(c.Error.startsWith(QStringLiteral("pourvex-datalogger: ") + message), qPrintable(c.Error));
        QVERIFY(c.Error.endsWith(QStringLiteral("Try 'pourvex-datalogger --help'.\n")));
    }

    void EnterWorkDirCreatesTheDirectoryAndEntersIt()
    {
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString previous = QDir::currentPath();
        const QString target = base.filePath(QStringLiteral("one/two"));
        QCOMPARE(EnterWorkDir(target), QString());
        const QString entered = QDir::currentPath();
        QVERIFY(QDir::setCurrent(previous));
        QCOMPARE(QDir(entered).canonicalPath(), QDir(target).canonicalPath());

        // A file in the way is reported, and the working directory stays as it was.
        QFile blocker(base.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString failure = EnterWorkDir(base.filePath(QStringLiteral("file/sub")));
        QVERIFY2(failure.contains(QStringLiteral("cannot create the working directory")), qPrintable(failure));
        QCOMPARE(QDir::currentPath(), previous);
    }
};

QTEST_APPLESS_MAIN(TestCommandLine)
#include "tst_CommandLine.moc"
