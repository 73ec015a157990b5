#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "model/Fill.h"
#include "session/MqttOptions.h"

// The logger's own command-line options, read before any window or display exists.
//   --help, -h          the usage text on standard output, status 0
//   --version, -v       "pourvex-datalogger <version>" on standard output, status 0
//   --workdir DIR       DIR (created when missing) becomes the working directory, where
//                       "Settings.ini" and the default output directory live
//   --user-workdir      the same with the per-user folder $XDG_DATA_HOME/pourvex-datalogger
//                       (~/.local/share/pourvex-datalogger when XDG_DATA_HOME is unset); the
//                       menu entry starts the logger with it
//   --headless          no window and no display: the link and its log run alone, with the options
//                       of "Settings.ini", until SIGTERM or SIGINT; with it only:
//     --port PORT       the port instead of InterfacePort
//     --output-dir DIR  the output directory instead of OutputPath
//     --autosave N      save the log every N rows (1 to 9999) instead of SaveEveryXMs
//     --no-log          no log files
//     --batch TEXT      the batch written with each fill instead of FillBatch
//     --tolerance BELOW[,ABOVE]
//                       the tolerance of the fills' results, in weight units, instead of
//                       FillToleranceBelow and FillToleranceAbove (ABOVE: BELOW when left out)
// Publishing over MQTT, with or without --headless (the window publishes too), each option over its
// key of the [MQTT] section of "Settings.ini":
//   --mqtt URL                  the broker, instead of Url
//   --machine-id ID             the machine's topic level, instead of MachineId
//   --mqtt-prefix PREFIX        the topics' first levels, instead of Prefix
//   --mqtt-ca FILE              the certificates the broker's must chain to, instead of CaFile
//   --mqtt-user NAME            the user name, instead of User
//   --mqtt-password-file FILE   the file whose first line is the password, instead of PasswordFile
// These go without --mqtt as well: they may complete the Url of the settings. A password itself is
// never taken: a command line is visible to every user of the system (ps, /proc), and --mqtt-password
// is refused with a pointer to --mqtt-password-file.
// Single-dash options other than -h and -v (-platform, -style, ...) are Qt's: they pass through,
// each with the value that follows it.
struct CommandLine
{
    enum class Outcome { Run, Exit };

    Outcome What = Outcome::Run;
    int ExitStatus = 0;     // with Outcome::Exit
    QString Output;         // for standard output (help, version)
    QString Error;          // for standard error (a usage error)
    QString WorkDir;        // empty: stay where started
    QStringList QtArguments; // argv[0] and the arguments left for QApplication
    bool Headless = false;
    // With Headless: what overrides "Settings.ini".
    std::optional<QString> Port;
    std::optional<QString> OutputDir;
    std::optional<int> Autosave;
    bool NoLog = false;
    std::optional<QString> Batch;
    std::optional<FillTolerance> Tolerance;
    // With or without Headless: what overrides the [MQTT] section.
    MqttOverrides Mqtt;
};

// Reads the arguments (argv[0] first). environmentDataHome and home stand for $XDG_DATA_HOME and
// $HOME, so the caller decides where they come from.
CommandLine ParseCommandLine(const QStringList& arguments, const QString& environmentDataHome,
                             const QString& home);

// The per-user working directory that --user-workdir names.
QString UserWorkDir(const QString& environmentDataHome, const QString& home);

// Creates dir when missing and makes it the working directory; on failure returns the reason.
QString EnterWorkDir(const QString& dir);
