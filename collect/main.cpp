#include <csignal>
#include <cstdio>

#include <QCoreApplication>
#include <QLocale>
#include <QSysInfo>

#include "collect/Collector.h"
#include "collect/CollectorCommandLine.h"
#include "session/MqttOptions.h"

namespace {

Collector* Running = nullptr;

// Async-signal-safe: Stop only stores a flag and writes to an event descriptor.
void AskStop(int)
{
    if (Running)
        Running->Stop();
}

void TellStandardError(const QString& text)
{
    std::fprintf(stderr, "pourvex-collect: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    const CollectorCommandLine commandLine =
        ParseCollectorCommandLine(QCoreApplication::arguments(), QSysInfo::machineHostName());
    if (commandLine.What == CollectorCommandLine::Outcome::Exit) {
        std::fputs(commandLine.Output.toLocal8Bit().constData(), stdout);
        std::fputs(commandLine.Error.toLocal8Bit().constData(), stderr);
        return commandLine.ExitStatus;
    }

    Collector::Options options;
    options.Broker = commandLine.Broker;
    options.OutputDirectory = commandLine.OutputDirectory;
    options.ClientId = commandLine.ClientId;
    options.DatabaseUrl = commandLine.DatabaseUrl;
    options.DatabasePasswordFile = commandLine.DatabasePasswordFile;
    if (!options.Broker.PasswordFile.isEmpty()) {
        QString error;
        const std::optional<QString> password = ReadPasswordFile(options.Broker.PasswordFile, error);
        if (!password) {
            TellStandardError(error);
            return 2;
        }
        options.Password = *password;
    }
    Collector collector(options, TellStandardError);
    if (const std::optional<QString> problem = collector.Problem()) {
        TellStandardError(*problem);
        return 2;
    }

    Running = &collector;
    struct sigaction action = {};
    action.sa_handler = AskStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    const int status = collector.Run();
    Running = nullptr;
    return status;
}
