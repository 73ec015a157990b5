#pragma once

#include <QString>
#include <QWindow>

// Opens web addresses in the first browser that starts.
class TOpenLink
{
public:
    // A started browser is waited for this long at most; one still running then runs on.
    static constexpr int WaitForBrowserMsecs = 3000;

    // Tries "xdg-open", "firefox", "konqueror", "epiphany" and "opera" in this order, each with the
    // address as its only argument, and waits until the first one that starts has ended, or for
    // WaitForBrowserMsecs: a browser started directly ends only when the operator closes it, so it
    // is left running on its own, never killed. The browser reads nothing and writes to nowhere
    // (/dev/null). When none starts, the operator is told to open the address by hand. The window
    // handle is not needed here.
    static void OpenInBrowser(WId handle, const QString& address);
};
