#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Takes a directory away for a while and puts it back, as a disk that is unplugged and plugged in
// again would: the directory is renamed (permissions would not stop root from writing), so files
// already in it come back with it. Runs on its own thread once the trigger holds.
class DirectoryOutage
{
public:
    ~DirectoryOutage();

    // Polls trigger every few milliseconds; once it holds, the directory is away for the duration.
    void Start(std::string directory, std::function<bool()> trigger, std::chrono::milliseconds duration);
    // Waits for the directory to be back (or gives up on an outage that has not begun).
    void Finish();

    std::atomic<bool> Began{false};
    std::atomic<bool> Ended{false};
    std::string Error; // what went wrong taking the directory away or back; read after Finish()

private:
    std::thread Thread;
    std::mutex Lock;
    std::condition_variable Wake;
    bool Cancelled = false;
};
