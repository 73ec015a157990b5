#pragma once

#include <QString>
#include <QWindow>

// Opens web addresses in the first browser that starts.
class TOpenLink
{
public:
    // Tries "xdg-open", "firefox", "konqueror", "epiphany" and "opera" in this order, each with the
    // address as its only argument, and waits until the first one that starts has ended. When none
    // starts, the operator is told to open the address by hand. The window handle is not needed here.
    static void OpenInBrowser(WId handle, const QString& address);
};
