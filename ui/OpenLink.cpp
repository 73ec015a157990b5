#include "OpenLink.h"

#include <array>
#include <memory>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include "ShowMessage.h"

namespace {

// A browser's process. A QProcess destroyed while its program runs kills the program; this one
// lets a browser that still runs then go on (when the application ends before the browser).
class TBrowserProcess : public QProcess
{
public:
    ~TBrowserProcess() override
    {
        if (state() != NotRunning)
            setProcessState(NotRunning);
    }
};

} // namespace

void TOpenLink::OpenInBrowser(WId handle, const QString& address)
{
    Q_UNUSED(handle);
    static const std::array<QString, 5> browsers{QStringLiteral("xdg-open"), QStringLiteral("firefox"),
                                                 QStringLiteral("konqueror"), QStringLiteral("epiphany"),
                                                 QStringLiteral("opera")};
    for (const QString& browser : browsers) {
        auto process = std::make_unique<TBrowserProcess>();
        // No pipes: a pipe whose reader has gone kills a browser that writes to it (SIGPIPE), and one
        // that is read fills memory with whatever a browser prints.
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(browser, QStringList{address});
        if (process->waitForStarted(-1)) {
            // Its exit status does not matter: it has taken the address. One still running after the
            // wait runs on; the application collects it once it has ended, so none is left behind.
            if (!process->waitForFinished(WaitForBrowserMsecs) && process->state() != QProcess::NotRunning) {
                TBrowserProcess* runningOn = process.release();
                runningOn->setParent(QCoreApplication::instance());
                QObject::connect(runningOn, &QProcess::finished, runningOn, &QObject::deleteLater);
            }
            return;
        }
        // Only a program that could not be started sends us on to the next one.
        if (process->error() != QProcess::FailedToStart)
            return;
    }
    ShowMessage(
        QStringLiteral("Browser not found !\r\nPlease, launch your favorite browser manually go to the "
                       "address : \r\n") +
        address);
}
