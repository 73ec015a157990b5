#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// Resident memory of this process (VmRSS), read now or sampled by a thread while a run goes on.
class MemorySampler
{
public:
    ~MemorySampler();

    // VmRSS in KiB; 0 when it cannot be read.
    static long CurrentKiB();

    void Start(std::chrono::milliseconds interval);
    void Stop();

    long MaxKiB() const { return Max; }
    // The samples taken, oldest first.
    const std::vector<long>& Samples() const { return Taken; }

private:
    std::thread Thread;
    std::mutex Lock;
    std::condition_variable Wake;
    bool Stopping = false;
    std::atomic<long> Max{0};
    std::vector<long> Taken;
};
