#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QLocale>
#include <QSysInfo>

#include "collect/Collector.h"
#include "collect/CollectorCommandLine.h"
#include "collect/dashboard/DashboardFeed.h"
#include "collect/dashboard/DashboardServer.h"
#include "collect/dashboard/PlantModel.h"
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

// SIGTERM and SIGINT stop the collector from now on.
void StopOnSignals(Collector& collector)
{
    Running = &collector;
    struct sigaction action = {};
    action.sa_handler = AskStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Runs the collector on the calling thread until it is stopped; its exit status.
int RunCollector(Collector& collector)
{
    const int status = collector.Run();
    Running = nullptr;
    return status;
}

// The signals that stop the collector.
sigset_t StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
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
    // The dashboard lives on this thread's event loop; the collector's MQTT loop then runs on a
    // thread of its own and hands its messages over through the feed.
    std::unique_ptr<PlantModel> plant;
    std::unique_ptr<DashboardFeed> feed;
    std::unique_ptr<DashboardServer> dashboard;
    if (commandLine.Dashboard) {
        plant = std::make_unique<PlantModel>();
        feed = std::make_unique<DashboardFeed>(*plant);
        dashboard = std::make_unique<DashboardServer>(*plant, *commandLine.Dashboard);
        QString why;
        if (!dashboard->Start(why)) {
            TellStandardError(why);
            return 2;
        }
        TellStandardError(QStringLiteral("serving the dashboard on %1://%2:%3/")
                              .arg(commandLine.Dashboard->Tls() ? QStringLiteral("https") : QStringLiteral("http"),
                                   commandLine.Dashboard->Address.protocol() == QAbstractSocket::IPv6Protocol
                                       ? u'[' + commandLine.Dashboard->Address.toString() + u']'
                                       : commandLine.Dashboard->Address.toString())
                              .arg(dashboard->Port()));
        options.Dashboard = feed.get();
    }
    Collector collector(options, TellStandardError);
    if (const std::optional<QString> problem = collector.Problem()) {
        TellStandardError(*problem);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    if (!dashboard) {
        StopOnSignals(collector);
        return RunCollector(collector);
    }

    // The stop signals reach the collector's thread only, so the handler never runs beside it on
    // another thread while it ends; this thread leaves its event loop once the collector is done.
    const sigset_t stopSignals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    StopOnSignals(collector);
    int status = 0;
    std::thread collecting([&] {
        pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
        status = RunCollector(collector);
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    collecting.join();
    return status;
}
