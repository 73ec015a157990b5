#pragma once

#include <QObject>

#include "ShutdownSignals.h"

class QGuiApplication;
class TFormMain;

// How the program ends: once the main window has closed, the application quits with status 0.
// The end of the operator's session runs the main window's EndSession() once, whichever way it
// comes: SIGTERM, SIGINT or SIGHUP (logout, shutdown, `systemctl stop`, `kill`, Ctrl+C), the
// desktop session manager asking the program to save its data, or the application quitting
// by any other way than the window's own closing.
class ShutdownHandling : public QObject
{
    Q_OBJECT

public:
    // Lives as a child of app; deleting it earlier puts the signals' previous actions back.
    ShutdownHandling(QGuiApplication& app, TFormMain& form);

    // Ends the session unless the window has closed already.
    void End();

private:
    void SignalReceived(int signalNumber);

    TFormMain& Form;
    ShutdownSignals Signals;
    bool Ended = false;
};

// Installs the handling for FormMain, once the windows exist (see Startup.h).
ShutdownHandling* InstallShutdownHandling(QGuiApplication& app);
