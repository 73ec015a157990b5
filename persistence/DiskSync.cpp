#include "persistence/DiskSync.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

DiskSync::DiskSync(std::function<void(const QString& message)> failed, std::chrono::milliseconds interval)
    : Failed(std::move(failed)), Interval(interval), SyncFile(::fsync), Worker([this] { Run(); })
{
}

DiskSync::~DiskSync()
{
    {
        std::lock_guard lock(Lock);
        Stopping = true;
    }
    Changed.notify_all();
    Worker.join();
}

void DiskSync::Sync(int fd, const QString& fileName)
{
    struct stat info = {};
    const bool known = ::fstat(fd, &info) == 0;
    {
        std::lock_guard lock(Lock);
        ++Requested;
        const auto same = std::find_if(Queue.begin(), Queue.end(), [&](const Pending& p) {
            return known && p.Device == uint64_t(info.st_dev) && p.Inode == uint64_t(info.st_ino);
        });
        if (same == Queue.end()) {
            Queue.push_back({fd, uint64_t(info.st_dev), uint64_t(info.st_ino), fileName, 1});
            // Within the interval the sync thread wakes by itself when it is over: saves that come
            // meanwhile do not wake it.
            if (Idle)
                Changed.notify_all();
            return;
        }
        // The waiting sync of this file starts after this write: it covers it.
        ++same->Requests;
    }
    ::close(fd);
}

void DiskSync::Wait()
{
    WaitFor(std::chrono::milliseconds::max());
}

bool DiskSync::WaitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(Lock);
    const uint64_t until = Requested;
    ++Waiting;
    Changed.notify_all();
    const auto done = [&] { return Done >= until; };
    bool finished = true;
    if (timeout == std::chrono::milliseconds::max())
        Changed.wait(lock, done);
    else
        finished = Changed.wait_for(lock, timeout, done);
    --Waiting;
    return finished;
}

bool DiskSync::Busy()
{
    std::lock_guard lock(Lock);
    return Done < Requested;
}

void DiskSync::SetSyncFunction(SyncFunction sync)
{
    std::lock_guard lock(Lock);
    SyncFile = std::move(sync);
}

void DiskSync::Run()
{
    std::unique_lock lock(Lock);
    auto nextStart = std::chrono::steady_clock::time_point::min();
    for (;;) {
        // Saves that come within the interval join the next batch; someone waiting, or the end,
        // cannot wait.
        Changed.wait_until(lock, nextStart, [&] { return Stopping || Waiting > 0; });
        if (Queue.empty()) {
            if (Stopping)
                return;
            // Nothing to do: asleep until a save comes.
            Idle = true;
            Changed.wait(lock, [&] { return Stopping || !Queue.empty(); });
            Idle = false;
            continue;
        }
        nextStart = std::chrono::steady_clock::now() + Interval;
        std::vector<Pending> batch;
        batch.swap(Queue);
        const SyncFunction syncFile = SyncFile;
        lock.unlock();
        for (const Pending& p : batch) {
            if (syncFile(p.Fd) != 0) {
                const int code = errno;
                Failed(QStringLiteral("Cannot write \"%1\" to the disk: %2")
                           .arg(p.FileName, QString::fromStdString(std::system_category().message(code))));
            }
            ::close(p.Fd);
        }
        lock.lock();
        for (const Pending& p : batch)
            Done += p.Requests;
        Changed.notify_all();
    }
}
