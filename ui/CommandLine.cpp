#include "CommandLine.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

const QString ProgramName = QStringLiteral("pourvex-datalogger");

QString Usage()
{
    return QStringLiteral(
        "Usage: pourvex-datalogger [options] [Qt options]\n"
        "Data logger and remote control panel for the Pourvex filling machine.\n"
        "\n"
        "Options:\n"
        "  --workdir DIR   use DIR (created when missing) as the working directory: \"Settings.ini\"\n"
        "                  and the default output directory of the logs are there\n"
        "  --user-workdir  use the per-user folder $XDG_DATA_HOME/pourvex-datalogger\n"
        "                  (~/.local/share/pourvex-datalogger) as the working directory\n"
        "  --headless      run without a window or display, logging the machine until SIGTERM or\n"
        "                  SIGINT, with the settings of \"Settings.ini\"; status changes and errors\n"
        "                  go to standard error, one line each; with it:\n"
        "    --port PORT       the serial port (instead of the settings' InterfacePort)\n"
        "    --output-dir DIR  the directory of the log files (instead of OutputPath)\n"
        "    --autosave N      save the log every N rows, 1 to 9999 (instead of SaveEveryXMs)\n"
        "    --no-log          write no log files\n"
        "    --batch TEXT      the batch written with each fill in the fills file (instead of\n"
        "                      FillBatch)\n"
        "    --tolerance BELOW[,ABOVE]\n"
        "                      each fill is \"In\" when its net weight lies from BELOW under to\n"
        "                      ABOVE over its target (in weight units; ABOVE is BELOW when left\n"
        "                      out), else \"Under\" or \"Over\" (instead of FillToleranceBelow and\n"
        "                      FillToleranceAbove)\n"
        "  --mqtt URL      publish every record to the MQTT broker at URL, mqtt://host[:1883] or\n"
        "                  mqtts://host[:8883], instead of the settings' [MQTT] Url; with or without\n"
        "                  --headless. These replace the other keys of [MQTT], also without --mqtt:\n"
        "    --machine-id ID            the machine's topic level (default: host name and port)\n"
        "    --mqtt-prefix PREFIX       the start of every topic (default: pourvex)\n"
        "    --mqtt-ca FILE             the PEM certificates the broker's must chain to (mqtts)\n"
        "    --mqtt-user NAME           the user name at the broker\n"
        "    --mqtt-password-file FILE  the file whose first line is the password\n"
        "    --mqtt-confirm WHO         a record leaves the queue once WHO has it: broker\n"
        "                               (default) or collector (written to the collector's disk)\n"
        "  -h, --help      show this text and exit\n"
        "  -v, --version   show the version and exit\n"
        "\n"
        "Without --workdir or --user-workdir the logger works in the directory it was started in.\n"
        "Qt's own options (-platform, -style, ...) are passed to Qt.\n");
}

CommandLine UsageError(const QString& message)
{
    CommandLine result;
    result.What = CommandLine::Outcome::Exit;
    result.ExitStatus = 2;
    result.Error = ProgramName + QStringLiteral(": ") + message + QStringLiteral("\nTry '") + ProgramName +
                   QStringLiteral(" --help'.\n");
    return result;
}

// BELOW or BELOW,ABOVE: whole numbers of weight units, none negative.
std::optional<FillTolerance> ParseTolerance(const QString& text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() > 2)
        return std::nullopt;
    std::vector<int64_t> values;
    for (const QString& part : parts) {
        bool number = false;
        const int value = part.toInt(&number);
        if (!number || value < 0 || part.startsWith(u'+'))
            return std::nullopt;
        values.push_back(value);
    }
    return FillTolerance{values.front(), values.back()};
}

CommandLine Finished(const QString& output)
{
    CommandLine result;
    result.What = CommandLine::Outcome::Exit;
    result.Output = output;
    return result;
}

} // namespace

QString UserWorkDir(const QString& environmentDataHome, const QString& home)
{
    // The XDG base directory rules ignore a relative XDG_DATA_HOME.
    const QString dataHome = !environmentDataHome.isEmpty() && QDir::isAbsolutePath(environmentDataHome)
                                 ? environmentDataHome
                                 : home + QStringLiteral("/.local/share");
    return QDir::cleanPath(dataHome + QStringLiteral("/pourvex-datalogger"));
}

CommandLine ParseCommandLine(const QStringList& arguments, const QString& environmentDataHome,
                             const QString& home)
{
    CommandLine result;
    if (!arguments.isEmpty())
        result.QtArguments.append(arguments.first());
    bool workDirGiven = false;
    bool headlessOptionGiven = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString name = arguments[i];
        std::optional<QString> inlineValue;
        if (const qsizetype eq = name.indexOf(u'='); name.startsWith(QStringLiteral("--")) && eq >= 0) {
            inlineValue = name.mid(eq + 1);
            name.truncate(eq);
        }
        // The value of an option that takes one: inline (--port=X) or the next argument; none when
        // it is missing or empty.
        const auto value = [&]() -> std::optional<QString> {
            if (inlineValue)
                return inlineValue->isEmpty() ? std::nullopt : inlineValue;
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty())
                return std::nullopt;
            return arguments[++i];
        };
        if (name == QStringLiteral("--headless") || name == QStringLiteral("--no-log")) {
            if (inlineValue)
                return UsageError(name + QStringLiteral(" takes no value"));
            (name == QStringLiteral("--headless") ? result.Headless : result.NoLog) = true;
            headlessOptionGiven |= name == QStringLiteral("--no-log");
            continue;
        }
        if (name == QStringLiteral("--batch")) {
            result.Batch = value();
            if (!result.Batch)
                return UsageError(name + QStringLiteral(" needs a value"));
            headlessOptionGiven = true;
            continue;
        }
        if (name == QStringLiteral("--tolerance")) {
            const std::optional<QString> given = value();
            result.Tolerance = given ? ParseTolerance(*given) : std::nullopt;
            if (!result.Tolerance)
                return UsageError(QStringLiteral("--tolerance needs BELOW or BELOW,ABOVE, whole numbers of "
                                                 "weight units from 0"));
            headlessOptionGiven = true;
            continue;
        }
        if (name == QStringLiteral("--port") || name == QStringLiteral("--output-dir")) {
            const std::optional<QString> given = value();
            if (!given)
                return UsageError(name + QStringLiteral(" needs a value"));
            (name == QStringLiteral("--port") ? result.Port : result.OutputDir) = given;
            headlessOptionGiven = true;
            continue;
        }
        if (name == QStringLiteral("--mqtt-password"))
            return UsageError(QString::fromLatin1(MqttPasswordRefused));
        if (const auto field = MqttOverrideOf(name)) {
            const std::optional<QString> given = value();
            if (!given)
                return UsageError(name + QStringLiteral(" needs a value"));
            result.Mqtt.*field = given;
            continue;
        }
        if (name == QStringLiteral("--autosave")) {
            const std::optional<QString> given = value();
            bool number = false;
            const int rows = given ? given->toInt(&number) : 0;
            if (!number || rows < 1 || rows > 9999)
                return UsageError(QStringLiteral("--autosave needs a number of rows from 1 to 9999"));
            result.Autosave = rows;
            headlessOptionGiven = true;
            continue;
        }
        if (name == QStringLiteral("--help") || name == QStringLiteral("-h")) {
            if (inlineValue)
                return UsageError(name + QStringLiteral(" takes no value"));
            return Finished(Usage());
        }
        if (name == QStringLiteral("--version") || name == QStringLiteral("-v")) {
            if (inlineValue)
                return UsageError(name + QStringLiteral(" takes no value"));
            return Finished(ProgramName + u' ' + QStringLiteral(POURVEX_VERSION) + u'\n');
        }
        if (name == QStringLiteral("--workdir") || name == QStringLiteral("--user-workdir")) {
            if (workDirGiven)
                return UsageError(QStringLiteral("only one of --workdir and --user-workdir, once"));
            workDirGiven = true;
            if (name == QStringLiteral("--user-workdir")) {
                if (inlineValue)
                    return UsageError(name + QStringLiteral(" takes no value"));
                if (home.isEmpty() && environmentDataHome.isEmpty())
                    return UsageError(QStringLiteral("--user-workdir needs HOME or XDG_DATA_HOME"));
                result.WorkDir = UserWorkDir(environmentDataHome, home);
                continue;
            }
            const std::optional<QString> dir = value();
            if (!dir)
                return UsageError(QStringLiteral("--workdir needs a directory"));
            result.WorkDir = *dir;
            continue;
        }
        if (name.startsWith(QStringLiteral("--")) || !name.startsWith(u'-') || name == QStringLiteral("-"))
            return UsageError(QStringLiteral("unknown option '") + name + u'\'');
        // A single-dash option is left to Qt (-platform offscreen, -reverse, ...), together with the
        // value that follows it; whatever Qt does not know is reported once QApplication has read it.
        result.QtArguments.append(arguments[i]);
        if (i + 1 < arguments.size() && !arguments[i + 1].startsWith(u'-'))
            result.QtArguments.append(arguments[++i]);
    }
    if (headlessOptionGiven && !result.Headless)
        return UsageError(
            QStringLiteral("--port, --output-dir, --autosave, --no-log, --batch and --tolerance go with --headless"));
    return result;
}

QString EnterWorkDir(const QString& dir)
{
    if (!QDir().mkpath(dir))
        return QStringLiteral("cannot create the working directory '") + dir + u'\'';
    if (!QDir::setCurrent(dir))
        return QStringLiteral("cannot enter the working directory '") + dir + u'\'';
    return {};
}
