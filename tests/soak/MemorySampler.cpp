#include "MemorySampler.h"

#include <cstdio>
#include <cstring>

MemorySampler::~MemorySampler()
{
    Stop();
}

long MemorySampler::CurrentKiB()
{
    // Read with plain stdio: this runs beside the window's thread and must not touch Qt.
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            std::sscanf(line + 6, "%ld", &kib);
            break;
        }
    }
    std::fclose(status);
    return kib;
}

void MemorySampler::Start(std::chrono::milliseconds interval)
{
    Stop();
    Stopping = false;
    Taken.clear();
    Taken.reserve(20000); // before the run, so that sampling itself does not grow the process
    Max = CurrentKiB();
    Thread = std::thread([this, interval] {
        std::unique_lock lock(Lock);
        while (!Wake.wait_for(lock, interval, [this] { return Stopping; })) {
            const long kib = CurrentKiB();
            if (Taken.size() < Taken.capacity())
                Taken.push_back(kib);
            if (kib > Max)
                Max = kib;
        }
    });
}

void MemorySampler::Stop()
{
    {
        std::lock_guard lock(Lock);
        Stopping = true;
    }
    Wake.notify_all();
    if (Thread.joinable())
        Thread.join();
}
