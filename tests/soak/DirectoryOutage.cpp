/*
 * Runs one outage at a time on a worker thread: poll the trigger, rename the directory, sleep,
 * rename it back. Cancelling works only while polling; after the first rename Finish blocks until
 * the duration is over.
 */
#include "DirectoryOutage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

DirectoryOutage::~DirectoryOutage()
{
    Finish();
}

void DirectoryOutage::Start(std::string directory, std::function<bool()> trigger,
                            std::chrono::milliseconds duration)
{
    // Joins an earlier run first, since assigning to a joinable std::thread terminates the
    // program.
    Finish();
    Cancelled = false;
    Began = Ended = false;
    Error.clear();
    Thread = std::thread([this, directory = std::move(directory), trigger = std::move(trigger), duration] {
        std::unique_lock lock(Lock);
        // The trigger is called with Lock held, so it must not call Finish; the wait releases Lock
        // so that Finish can set Cancelled.
        while (!trigger()) {
            if (Wake.wait_for(lock, std::chrono::milliseconds(2), [this] { return Cancelled; }))
                return;
        }
        const std::string away = directory + ".away";
        if (std::rename(directory.c_str(), away.c_str()) != 0) {
            Error = "cannot rename " + directory + ": " + std::strerror(errno);
            return;
        }
        Began = true;
        // The whole time, even when cancelled: the directory must come back as it went.
        lock.unlock();
        std::this_thread::sleep_for(duration);
        if (std::rename(away.c_str(), directory.c_str()) != 0)
            Error = "cannot rename " + away + " back: " + std::strerror(errno);
        Ended = true;
    });
}

void DirectoryOutage::Finish()
{
    {
        std::lock_guard lock(Lock);
        Cancelled = true;
    }
    Wake.notify_all();
    if (Thread.joinable())
        Thread.join();
}
