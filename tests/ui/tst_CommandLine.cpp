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

const QStringList MqttOptionNames{QStringLiteral("--mqtt"),        QStringLiteral("--machine-id"),
                                  QStringLiteral("--mqtt-prefix"), QStringLiteral("--mqtt-ca"),
                                  QStringLiteral("--mqtt-user"),   QStringLiteral("--mqtt-password-file")};

// The overrides in the order of MqttOptionNames; a null text where one is unset (a given value is
// never empty).
QStringList MqttValues(const MqttOverrides& overrides)
{
    QStringList values;
    for (const std::optional<QString>* field : {&overrides.Url, &overrides.MachineId, &overrides.Prefix,
                                                &overrides.CaFile, &overrides.User, &overrides.PasswordFile})
        values.append(field->value_or(QString()));
    return values;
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
        QVERIFY(!plain.Port && !plain.OutputDir && !plain.Autosave && !plain.NoLog && !plain.Batch &&
                !plain.Tolerance);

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

    void HeadlessTakesTheFillsBatchAndTolerance_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("batch");
        QTest::addColumn<qint64>("below");
        QTest::addColumn<qint64>("above");
        QTest::newRow("both bounds") << QStringList{QStringLiteral("--batch"), QStringLiteral("Lot 7 / A"),
                                                    QStringLiteral("--tolerance"), QStringLiteral("5,12")}
                                     << QStringLiteral("Lot 7 / A") << qint64(5) << qint64(12);
        QTest::newRow("one bound for both") << QStringList{QStringLiteral("--batch=L1"), QStringLiteral("--tolerance=3")}
                                            << QStringLiteral("L1") << qint64(3) << qint64(3);
        QTest::newRow("zero") << QStringList{QStringLiteral("--batch=x"), QStringLiteral("--tolerance=0,0")}
                              << QStringLiteral("x") << qint64(0) << qint64(0);
    }

    void HeadlessTakesTheFillsBatchAndTolerance()
    {
        QFETCH(QStringList, arguments);
        const CommandLine c = Parse(QStringList{QStringLiteral("--headless")} + arguments);
        QCOMPARE(c.What, CommandLine::Outcome::Run);
        QFETCH(QString, batch);
        QVERIFY(c.Batch);
        QCOMPARE(*c.Batch, batch);
        QFETCH(qint64, below);
        QFETCH(qint64, above);
        QVERIFY(c.Tolerance);
        QCOMPARE(c.Tolerance->Below, below);
        QCOMPARE(c.Tolerance->Above, above);
        QVERIFY(Parse({QStringLiteral("--help")}).Output.contains(QStringLiteral("--tolerance BELOW[,ABOVE]")));
    }

    void MqttOptionsFillTheOverrides_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("headless");
        QTest::addColumn<QStringList>("values"); // as MqttValues gives them
        const QString none;
        const QStringList all{QStringLiteral("mqtts://broker.plant.example:8883"),
                              QStringLiteral("filler1"),
                              QStringLiteral("plant/hall2"),
                              QStringLiteral("/etc/pourvex/ca.pem"),
                              QStringLiteral("line operator"),
                              QStringLiteral("/etc/pourvex/mqtt-password")};
        QStringList separate;
        QStringList inlined;
        for (qsizetype i = 0; i < MqttOptionNames.size(); ++i) {
            separate << MqttOptionNames[i] << all[i];
            inlined << MqttOptionNames[i] + u'=' + all[i];
        }
        // The window publishes as well as a headless run.
        QTest::newRow("all separate, window") << separate << false << all;
        QTest::newRow("all inline, window") << inlined << false << all;
        QTest::newRow("all separate, headless")
            << QStringList{QStringLiteral("--headless")} + separate << true << all;
        QTest::newRow("all inline, headless before")
            << inlined + QStringList{QStringLiteral("--headless")} << true << all;
        QTest::newRow("none") << QStringList{} << false << QStringList{none, none, none, none, none, none};
        QTest::newRow("broker alone")
            << QStringList{QStringLiteral("--mqtt"), QStringLiteral("mqtt://localhost")} << false
            << QStringList{QStringLiteral("mqtt://localhost"), none, none, none, none, none};
        // Without --mqtt they complete the Url of the settings.
        QTest::newRow("without the broker")
            << QStringList{QStringLiteral("--machine-id=bench"), QStringLiteral("--mqtt-password-file"),
                           QStringLiteral("/run/credentials/pw")}
            << false
            << QStringList{
                   none, QStringLiteral("bench"), none, none, none, QStringLiteral("/run/credentials/pw")};
        QTest::newRow("inline value keeps later '='")
            << QStringList{QStringLiteral("--mqtt-user=a=b"), QStringLiteral("--mqtt-ca=/etc/x=y.pem")}
            << false
            << QStringList{none, none, none, QStringLiteral("/etc/x=y.pem"), QStringLiteral("a=b"), none};
        QTest::newRow("the last one counts")
            << QStringList{QStringLiteral("--mqtt=mqtt://first"), QStringLiteral("--mqtt"),
                           QStringLiteral("mqtt://second")}
            << false << QStringList{QStringLiteral("mqtt://second"), none, none, none, none, none};
    }

    void MqttOptionsFillTheOverrides()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, headless);
        QFETCH(QStringList, values);
        const CommandLine c = Parse(arguments);
        QVERIFY2(c.Error.isEmpty(), qPrintable(c.Error));
        QCOMPARE(c.What, CommandLine::Outcome::Run);
        QCOMPARE(c.Headless, headless);
        const QStringList actual = MqttValues(c.Mqtt);
        QCOMPARE(actual, values);
        for (qsizetype i = 0; i < values.size(); ++i)
            QVERIFY2(actual[i].isNull() == values[i].isNull(), qPrintable(MqttOptionNames[i]));
        // Nothing of it goes to Qt.
        QCOMPARE(c.QtArguments, QStringList{QStringLiteral("pourvex-datalogger")});
    }

    void MqttOptionsWorkBesideTheHeadlessOnes()
    {
        const CommandLine c =
            Parse({QStringLiteral("--headless"), QStringLiteral("--port"), QStringLiteral("/dev/ttyUSB0"),
                   QStringLiteral("--mqtt"), QStringLiteral("mqtt://broker"), QStringLiteral("--no-log"),
                   QStringLiteral("--machine-id=filler1")});
        QCOMPARE(c.What, CommandLine::Outcome::Run);
        QCOMPARE(c.Port, QStringLiteral("/dev/ttyUSB0"));
        QVERIFY(c.NoLog);
        QCOMPARE(c.Mqtt.Url, QStringLiteral("mqtt://broker"));
        QCOMPARE(c.Mqtt.MachineId, QStringLiteral("filler1"));
        // The headless options still need --headless, whatever MQTT options come with them.
        const CommandLine window =
            Parse({QStringLiteral("--mqtt=mqtt://broker"), QStringLiteral("--port=/dev/ttyS0")});
        QCOMPARE(window.ExitStatus, 2);
        QVERIFY2(window.Error.contains(QStringLiteral("go with --headless")), qPrintable(window.Error));
    }

    void HelpNamesTheMqttOptions()
    {
        const QString help = Parse({QStringLiteral("--help")}).Output;
        for (const QString& option : MqttOptionNames)
            QVERIFY2(help.contains(u' ' + option + u' '), qPrintable(option));
        // Every line fits a terminal of 100 columns.
        for (const QString& line : help.split(u'\n'))
            QVERIFY2(line.size() <= 100, qPrintable(line));
    }

    void PasswordIsNeverTakenNorEchoed_data()
    {
        QTest::addColumn<QStringList>("arguments");
        const QString secret = QStringLiteral("hunter2-Secret");
        QTest::newRow("separate") << QStringList{QStringLiteral("--mqtt-password"), secret};
        QTest::newRow("inline") << QStringList{QStringLiteral("--mqtt-password=") + secret};
        QTest::newRow("headless") << QStringList{QStringLiteral("--headless"),
                                                 QStringLiteral("--mqtt=mqtt://b"),
                                                 QStringLiteral("--mqtt-password"), secret};
        QTest::newRow("without value") << QStringList{QStringLiteral("--mqtt-password")};
    }

    void PasswordIsNeverTakenNorEchoed()
    {
        QFETCH(QStringList, arguments);
        const CommandLine c = Parse(arguments);
        QCOMPARE(c.What, CommandLine::Outcome::Exit);
        QCOMPARE(c.ExitStatus, 2);
        QCOMPARE(c.Error,
                 QStringLiteral("pourvex-datalogger: give the password in a file: --mqtt-password-file FILE\n"
                                "Try 'pourvex-datalogger --help'.\n"));
        QVERIFY(c.Output.isEmpty());
        QVERIFY(!c.Mqtt.PasswordFile);
    }

    void UsageErrorsEndWithStatusTwo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown long option") << QStringList{QStringLiteral("--verbose")}
                                             << QStringLiteral("unknown option '--verbose'");
        QTest::newRow("stray word") << QStringList{QStringLiteral("logs")} << QStringLiteral("unknown option 'logs'");
        // A misspelt option's value may be a secret: only its name is repeated.
        QTest::newRow("unknown option with a value") << QStringList{QStringLiteral("--mqtt-passwd=hunter2")}
                                                     << QStringLiteral("unknown option '--mqtt-passwd'\n");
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
        const QString tolerance =
            QStringLiteral("--tolerance needs BELOW or BELOW,ABOVE, whole numbers of weight units from 0");
        for (const char* value : {"-1", "5,-2", "five", "5,", ",5", "1,2,3", "+5", ""})
            QTest::addRow("tolerance %s", value)
                << QStringList{QStringLiteral("--headless"), QStringLiteral("--tolerance"), QString::fromLatin1(value)}
                << tolerance;
        QTest::newRow("batch missing") << QStringList{QStringLiteral("--headless"), QStringLiteral("--batch")}
                                       << QStringLiteral("--batch needs a value");
        const QString alone =
            QStringLiteral("--port, --output-dir, --autosave, --no-log, --batch and --tolerance go with --headless");
        QTest::newRow("port without headless") << QStringList{QStringLiteral("--port=/dev/ttyS0")} << alone;
        QTest::newRow("no-log without headless") << QStringList{QStringLiteral("--no-log")} << alone;
        QTest::newRow("batch without headless") << QStringList{QStringLiteral("--batch=B1")} << alone;
        QTest::newRow("tolerance without headless") << QStringList{QStringLiteral("--tolerance=5")} << alone;
        for (const QString& option : MqttOptionNames) {
            const QString message = option + QStringLiteral(" needs a value");
            QTest::addRow("%s missing", qPrintable(option)) << QStringList{option} << message;
            QTest::addRow("%s empty inline", qPrintable(option)) << QStringList{option + u'='} << message;
            QTest::addRow("%s empty separate", qPrintable(option))
                << QStringList{option, QString()} << message;
            QTest::addRow("%s missing, headless", qPrintable(option))
                << QStringList{QStringLiteral("--headless"), option} << message;
        }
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
