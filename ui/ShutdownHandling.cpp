/*
 * Leads a signal, a session manager's request and the application's quitting into End, where Ended
 * lets the form's EndSession run at most once.
 */
#include "ShutdownHandling.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include <QCoreApplication>
#include <QGuiApplication>

#include "UnitMain.h"

ShutdownHandling::ShutdownHandling(QGuiApplication& app, TFormMain& form) : QObject(&app), Form(form)
{
    connect(&Form, &TFormMain::Closed, this, [this] {
        // Set before exit(), whose aboutToQuit would otherwise make End call EndSession on the
        // closed form.
        Ended = true;
        QCoreApplication::exit(0);
    });
    connect(&Signals, &ShutdownSignals::ShutdownAsked, this, &ShutdownHandling::SignalReceived);
    connect(&app, &QGuiApplication::commitDataRequest, this, &ShutdownHandling::End);
    connect(&app, &QCoreApplication::aboutToQuit, this, &ShutdownHandling::End);
}

void ShutdownHandling::End()
{
    if (std::exchange(Ended, true))
        return;
    Form.EndSession();
}

void ShutdownHandling::SignalReceived(int signalNumber)
{
    // Whoever sent it may read the program's standard error (a service's journal): say why it ends.
    const char* name = sigabbrev_np(signalNumber);
    // sigabbrev_np gives "TERM" for SIGTERM and null for an unknown number.
    std::fprintf(stderr, "%s: SIG%s received, saving the log and ending\n",
                 qPrintable(QCoreApplication::applicationName()), name ? name : "?");
    End();
}

ShutdownHandling* InstallShutdownHandling(QGuiApplication& app)
{
    // FormMain must already point to the form. The application owns the returned object.
    return new ShutdownHandling(app, *FormMain);
}
