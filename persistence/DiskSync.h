#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <QString>

// Brings written files to the disk on a thread of its own. Writing a save into the system's cache
// takes microseconds, its flush to the disk milliseconds (4 ms on the development machine): done in
// line it would hold up every record that comes during a save.
//
// A sync that has not started yet covers every write made to its file before it starts, so syncs
// of one file asked for meanwhile are merged into it: however often a file is saved, at most one
// sync of it runs and one waits. Syncs start at least an interval apart (group commit): a file
// saved with every record is synced a few times a second, not with every record, and a save
// reaches the disk within the interval plus the sync's own time. A program that ends after a save
// loses nothing of it (it is in the system's cache); a power cut may lose the last interval.
class DiskSync
{
public:
    static constexpr std::chrono::milliseconds DefaultInterval{100};

    // failed is called on the sync thread with a message naming the file whose sync failed.
    explicit DiskSync(std::function<void(const QString& message)> failed,
                      std::chrono::milliseconds interval = DefaultInterval);
    // Syncs what was handed over, then ends the thread.
    ~DiskSync();
    DiskSync(const DiskSync&) = delete;
    DiskSync& operator=(const DiskSync&) = delete;

    // Takes over fd, a descriptor of the file just written, and syncs the file soon.
    void Sync(int fd, const QString& fileName);
    // Returns once every file handed over before the call is on the disk (or its failure reported);
    // a sync held back by the interval starts at once.
    void Wait();
    // The same, waiting at most timeout: false when syncs handed over before the call still run
    // then (a stalled file system), which then go on here.
    bool WaitFor(std::chrono::milliseconds timeout);
    // True while a sync handed over has not ended.
    bool Busy();

    // How a descriptor's file is brought to the disk: ::fsync unless replaced (tests stand in for a
    // disk that stalls). Returns 0, or -1 with errno set.
    using SyncFunction = std::function<int(int fd)>;
    void SetSyncFunction(SyncFunction sync);

private:
    struct Pending
    {
        int Fd = -1;
        uint64_t Device = 0;
        uint64_t Inode = 0;
        QString FileName;
        uint64_t Requests = 1; // syncs asked for that this one covers
    };

    void Run();

    const std::function<void(const QString&)> Failed;
    const std::chrono::milliseconds Interval;
    std::mutex Lock;
    std::condition_variable Changed;
    SyncFunction SyncFile;      // under Lock; the sync thread copies it for each batch
    std::vector<Pending> Queue; // not started yet
    uint64_t Requested = 0;     // syncs asked for
    uint64_t Done = 0;          // of those, the ones whose sync has ended
    int Waiting = 0;            // callers in Wait()
    bool Stopping = false;
    bool Idle = false;          // the sync thread sleeps until a save comes
    std::thread Worker;
};
