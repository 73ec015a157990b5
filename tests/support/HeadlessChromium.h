#pragma once

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include "support/ChildProcess.h"
#include "support/EventLoopWait.h"

// Runs Chromium headless (Debian's chromium) on a page, with the event loop serving it meanwhile;
// what it printed. The profile keeps Chromium's state out of the user's home.
struct ChromiumRun
{
    bool Started = false;
    QByteArray Output;
};

inline ChromiumRun RunChromium(const QTemporaryDir& profile, const QStringList& arguments)
{
    QStringList all{QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                    QStringLiteral("--no-first-run"), QStringLiteral("--disable-extensions"), QStringLiteral("--log-level=3"),
                    QStringLiteral("--user-data-dir=") + profile.path()};
    all += arguments;
    ChildProcess chromium(QStringLiteral("chromium"), all, ChildProcess::Output::Capture);
    ChromiumRun run;
    run.Started = chromium.Started();
    QByteArray& out = run.Output;
    WaitFor(
        [&] {
            out += chromium.Read();
            return !chromium.Running();
        },
        90000);
    out += chromium.Read();
    return run;
}
