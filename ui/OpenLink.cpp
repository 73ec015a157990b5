#include "OpenLink.h"

#include <array>

#include <QProcess>
#include <QStringList>

#include "ShowMessage.h"

void TOpenLink::OpenInBrowser(WId handle, const QString& address)
{
    Q_UNUSED(handle);
    static const std::array<QString, 5> browsers{QStringLiteral("xdg-open"), QStringLiteral("firefox"),
                                                 QStringLiteral("konqueror"), QStringLiteral("epiphany"),
                                                 QStringLiteral("opera")};
    QProcess process;
    for (const QString& browser : browsers) {
        process.start(browser, QStringList{address});
        if (process.waitForStarted(-1)) {
            // Its exit status does not matter: it has taken the address.
            process.waitForFinished(-1);
            return;
        }
        // Only a program that could not be started sends us on to the next one.
        if (process.error() != QProcess::FailedToStart)
            return;
    }
    ShowMessage(
        QStringLiteral("Browser not found !\r\nPlease, launch your favorite browser manually go to the "
                       "address : \r\n") +
        address);
}
