#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QDate>
#include <QString>

// Follows the collector's daily files as they grow, from a thread of its own that polls them
// every millisecond and reads only the bytes appended since the last poll. Each new row is timed
// against its first field, the logger's local time when it handled the record: both times come
// from this machine's local clock, so their difference is the way from the logger's turn through
// its queue, the broker and the collector's group commit into the file.
class CollectorWatch
{
public:
    // One directory per machine, <collector output>/<machine id>; they need not exist yet.
    explicit CollectorWatch(const std::vector<QString>& directories);
    ~CollectorWatch();
    CollectorWatch(const CollectorWatch&) = delete;
    CollectorWatch& operator=(const CollectorWatch&) = delete;

    void Start();
    // Ends the thread after one last poll.
    void Stop();

    // Rows seen between the two count for the window's rate and latencies.
    void BeginWindow();
    void EndWindow();

    struct Window
    {
        std::vector<double> LatenciesMs;
        uint64_t Rows = 0;
        double Seconds = 0;
    };
    Window Measured() const;

    // Rows seen so far, every machine together; and rows whose time could not be read.
    uint64_t RowsSeen() const { return SeenRows.load(); }
    uint64_t Unreadable() const { return UnreadableRows.load(); }

private:
    struct File
    {
        int Fd = -1;
        int64_t Offset = 0;
        std::string Partial; // a line the collector has not finished yet
    };
    struct Machine
    {
        QString Directory;
        std::set<QString> Known; // file names opened
        std::vector<File> Files;
    };

    void Run();
    void Poll(bool scan);
    void Scan(Machine& machine);
    void Read(File& file);
    void TakeLine(const char* begin, const char* end, QDate seenDate, int seenMs);

    std::vector<Machine> Machines;
    std::thread Thread;
    std::atomic<bool> Running{false};
    std::atomic<bool> InWindow{false};
    std::atomic<uint64_t> SeenRows{0};
    std::atomic<uint64_t> UnreadableRows{0};

    mutable std::mutex Mutex; // the window's figures
    std::vector<double> Latencies;
    uint64_t WindowRows = 0;
    std::chrono::steady_clock::time_point WindowStart;
    double WindowSeconds = 0;
};
