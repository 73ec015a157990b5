#include "CollectorWatch.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto PollInterval = std::chrono::milliseconds(1);
// New files (the first of a machine, a new day's) are looked for less often than the known ones
// are read: a directory listing per machine every millisecond would cost more than the reading.
constexpr int ScanEvery = 20; // polls

// Digits of text[at, at + count) as a number, or -1.
int Digits(const char* text, int at, int count)
{
    int value = 0;
    for (int i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

CollectorWatch::CollectorWatch(const std::vector<QString>& directories)
{
    for (const QString& directory : directories)
        Machines.push_back({directory, {}, {}});
}

CollectorWatch::~CollectorWatch()
{
    Stop();
    for (Machine& machine : Machines)
        for (File& file : machine.Files)
            ::close(file.Fd);
}

void CollectorWatch::Start()
{
    Running = true;
    Thread = std::thread([this] { Run(); });
}

void CollectorWatch::Stop()
{
    if (!Thread.joinable())
        return;
    Running = false;
    Thread.join();
}

void CollectorWatch::BeginWindow()
{
    const std::lock_guard lock(Mutex);
    Latencies.clear();
    WindowRows = 0;
    WindowStart = std::chrono::steady_clock::now();
    InWindow = true;
}

void CollectorWatch::EndWindow()
{
    const std::lock_guard lock(Mutex);
    InWindow = false;
    WindowSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - WindowStart).count();
}

CollectorWatch::Window CollectorWatch::Measured() const
{
    const std::lock_guard lock(Mutex);
    return {Latencies, WindowRows, WindowSeconds};
}

void CollectorWatch::Run()
{
    auto next = std::chrono::steady_clock::now();
    for (int turn = 0; Running; ++turn) {
        Poll(turn % ScanEvery == 0);
        next += PollInterval;
        const auto now = std::chrono::steady_clock::now();
        if (next < now)
            next = now; // a slow poll is not made up for with a burst of polls
        std::this_thread::sleep_until(next);
    }
    Poll(true);
}

void CollectorWatch::Poll(bool scan)
{
    for (Machine& machine : Machines) {
        if (scan || machine.Files.empty())
            Scan(machine);
        for (File& file : machine.Files)
            Read(file);
    }
}

void CollectorWatch::Scan(Machine& machine)
{
    // Names sort by date, so the files are opened (and read) in the order of their rows.
    const QStringList names = QDir(machine.Directory).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        if (machine.Known.count(name))
            continue;
        const int fd = ::open(QFile::encodeName(machine.Directory + u'/' + name).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        machine.Known.insert(name);
        machine.Files.push_back({fd, 0, {}});
    }
}

void CollectorWatch::Read(File& file)
{
    struct stat info = {};
    if (::fstat(file.Fd, &info) != 0 || info.st_size <= file.Offset)
        return;
    std::string bytes(size_t(info.st_size - file.Offset), '\0');
    const ssize_t got = ::pread(file.Fd, bytes.data(), bytes.size(), file.Offset);
    if (got <= 0)
        return;
    // Taken once the bytes are in hand: the row was in the file no later than this.
    const QDateTime seen = QDateTime::currentDateTime();
    const QDate seenDate = seen.date();
    const int seenMs = seen.time().msecsSinceStartOfDay();
    file.Offset += got;
    bytes.resize(size_t(got));
    file.Partial += bytes;
    size_t start = 0;
    for (size_t end = file.Partial.find('\n'); end != std::string::npos; end = file.Partial.find('\n', start)) {
        TakeLine(file.Partial.data() + start, file.Partial.data() + end, seenDate, seenMs);
        start = end + 1;
    }
    file.Partial.erase(0, start);
}

void CollectorWatch::TakeLine(const char* begin, const char* end, QDate seenDate, int seenMs)
{
    // "yyyy-MM-dd HH:mm:ss.zzz," first; the header begins with "TIME,".
    if (end - begin >= 5 && std::equal(begin, begin + 5, "TIME,"))
        return;
    const int year = end - begin > 23 ? Digits(begin, 0, 4) : -1;
    const QDate date(year, Digits(begin, 5, 2), Digits(begin, 8, 2));
    const int hour = Digits(begin, 11, 2);
    const int minute = Digits(begin, 14, 2);
    const int second = Digits(begin, 17, 2);
    const int ms = Digits(begin, 20, 3);
    if (year < 0 || !date.isValid() || hour < 0 || minute < 0 || second < 0 || ms < 0) {
        ++UnreadableRows;
        return;
    }
    const int rowMs = ((hour * 60 + minute) * 60 + second) * 1000 + ms;
    ++SeenRows;
    if (!InWindow)
        return;
    // Local times of the same clock; a change of the clock's offset (summer time) would show as an
    // hour, and is left to be seen.
    const double latency = double(date.daysTo(seenDate)) * 86400000.0 + double(seenMs - rowMs);
    const std::lock_guard lock(Mutex);
    if (!InWindow)
        return;
    Latencies.push_back(latency);
    ++WindowRows;
}
