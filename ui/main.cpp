#include <cstdio>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLocale>

#include "CommandLine.h"
#include "ShutdownHandling.h"
#include "ShutdownSignals.h"
#include "Startup.h"
#include "PublishingPanel.h"
#include "UnitMain.h"
#include "persistence/SettingsKeys.h"
#include "session/HeadlessLogger.h"
#include "session/HeadlessOptions.h"
#include "session/MqttOptions.h"

namespace {

// Every line of a run without windows goes to standard error, where a terminal or the service
// manager's journal takes it.
void TellStandardError(const QString& text)
{
    std::fprintf(stderr, "pourvex-datalogger: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// The link and its log alone, without any window or display, until SIGTERM or SIGINT.
int RunHeadless(const CommandLine& commandLine, int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (commandLine.QtArguments.size() > 1) {
        std::fprintf(stderr, "pourvex-datalogger: unknown option '%s'\nTry 'pourvex-datalogger --help'.\n",
                     commandLine.QtArguments.at(1).toLocal8Bit().constData());
        return 2;
    }
    QCoreApplication::setApplicationName(QStringLiteral("Pourvex-Data-logger"));
    QCoreApplication::setApplicationVersion(QStringLiteral(POURVEX_VERSION));
    // Numbers are formatted with "." whatever the user's locale, as in the window.
    QLocale::setDefault(QLocale::c());

    const HeadlessOptions options =
        ReadHeadlessOptions(QString::fromLatin1(SettingsKeys::FileName),
                            {commandLine.Port, commandLine.OutputDir, commandLine.Autosave, commandLine.NoLog,
                             commandLine.Batch, commandLine.Tolerance},
                            QDir::currentPath());
    for (const QString& problem : options.Problems)
        TellStandardError(QStringLiteral("settings: ") + problem + QStringLiteral(" (its default is used)"));
    if (options.Link.PortName.isEmpty()) {
        TellStandardError(QStringLiteral("no port: give --port or InterfacePort in \"Settings.ini\""));
        return 2;
    }

    HeadlessLogger logger(options.Link, options.UnitText, TellStandardError);
    const MqttSettings mqtt = ReadMqttSettings(QString::fromLatin1(SettingsKeys::FileName), commandLine.Mqtt);
    const MqttOverrides& given = commandLine.Mqtt;
    if (mqtt.BrokerUrl.isEmpty() && (given.MachineId || given.Prefix || given.CaFile || given.User || given.PasswordFile)) {
        TellStandardError(QStringLiteral("the MQTT options need a broker: give --mqtt URL or Url in the [MQTT] "
                                         "section of \"Settings.ini\""));
        return 2;
    }
    if (!mqtt.BrokerUrl.isEmpty()) {
        if (const QString error = logger.StartPublishing(mqtt, QDir::currentPath()); !error.isEmpty()) {
            TellStandardError(error);
            return 2;
        }
    }
    ShutdownSignals signals;
    QObject::connect(&signals, &ShutdownSignals::ShutdownAsked, &logger, [&logger](int signalNumber) {
        TellStandardError(QStringLiteral("signal %1: stopping").arg(signalNumber));
        logger.Stop();
    });
    // Queued: a run that ends at its start (an unusable output directory) ends once the loop runs.
    QObject::connect(
        &logger, &HeadlessLogger::Finished, &app, [](int status) { QCoreApplication::exit(status); },
        Qt::QueuedConnection);
    logger.Start();
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char* argv[])
{
    // The logger's own options come first, without a display: --help and --version answer even
    // where no window can open, and --workdir is entered before anything reads "Settings.ini".
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine commandLine =
        ParseCommandLine(arguments, qEnvironmentVariable("XDG_DATA_HOME"), qEnvironmentVariable("HOME"));
    if (commandLine.What == CommandLine::Outcome::Exit) {
        std::fputs(commandLine.Output.toLocal8Bit().constData(), stdout);
        std::fputs(commandLine.Error.toLocal8Bit().constData(), stderr);
        return commandLine.ExitStatus;
    }
    if (!commandLine.WorkDir.isEmpty()) {
        if (const QString failure = EnterWorkDir(commandLine.WorkDir); !failure.isEmpty()) {
            std::fprintf(stderr, "pourvex-datalogger: %s\n", failure.toLocal8Bit().constData());
            return 1;
        }
    }

    // The application gets the arguments left for Qt; it takes out the ones it knows.
    std::vector<QByteArray> qtArguments;
    for (const QString& argument : commandLine.QtArguments)
        qtArguments.push_back(argument.toLocal8Bit());
    std::vector<char*> qtArgv;
    for (QByteArray& argument : qtArguments)
        qtArgv.push_back(argument.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArguments.size());
    if (commandLine.Headless)
        return RunHeadless(commandLine, qtArgc, qtArgv.data());

    QApplication app(qtArgc, qtArgv.data());
    if (QApplication::arguments().size() > 1) {
        std::fprintf(stderr, "pourvex-datalogger: unknown option '%s'\nTry 'pourvex-datalogger --help'.\n",
                     QApplication::arguments().at(1).toLocal8Bit().constData());
        return 2;
    }
    QApplication::setApplicationName(QStringLiteral("Pourvex-Data-logger"));
    QApplication::setApplicationVersion(QStringLiteral(POURVEX_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("pourvex-datalogger"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/logo.svg")));
    // Only the main window ends the program; closing the others hides them. The application's own
    // quit would close the graph window too, which would then save its settings.
    QApplication::setQuitOnLastWindowClosed(false);

    CreateForms();
    FormMain->Publishing().SetSettings(
        ReadMqttSettings(QString::fromLatin1(SettingsKeys::FileName), commandLine.Mqtt));
    // From here on a termination signal or the session's end closes the windows in order; the
    // program ends with status 0 once the main window has closed, whichever way.
    InstallShutdownHandling(app);
    FormMain->show();
    const int result = QApplication::exec();

    DestroyForms();
    return result;
}
