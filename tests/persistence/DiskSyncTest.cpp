#include "persistence/DiskSync.h"

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/persistence/QtPrinters.h"

namespace {

// Pipes are not regular files, so QDir::System is needed to have them counted. Only the difference
// between two counts means anything.
qsizetype OpenDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
}

// The failures a DiskSync reports, gathered from its thread.
struct Failures
{
    // The sink runs on the sync thread while the test reads, so both sides take this lock.
    std::mutex Lock;
    QStringList Messages;

    // The returned function points to this object, which must therefore outlive the DiskSync; the
    // tests declare it first so that it is destroyed last.
    std::function<void(const QString&)> Sink()
    {
        return [this](const QString& message) {
            std::lock_guard lock(Lock);
            Messages.append(message);
        };
    }
    QStringList Taken()
    {
        std::lock_guard lock(Lock);
        return Messages;
    }
};

// Both ends of a pipe: a pipe takes writes but cannot be synced, so its sync fails.
struct Pipe
{
    Pipe() { EXPECT_EQ(::pipe2(Fds, O_CLOEXEC), 0); }
    ~Pipe()
    {
        ::close(Fds[0]);
        ::close(Fds[1]);
    }
    // DiskSync closes what it is given, so each hand-over gets its own duplicate and the original
    // stays open for the destructor.
    int Dup() const { return ::fcntl(Fds[1], F_DUPFD_CLOEXEC, 0); }
    int Fds[2] = {-1, -1};
};

// Holds the sync thread in its first failure report until released, so that a test can hand more
// over while a sync runs; counts the reports.
struct FirstReportHeld
{
    std::promise<void> Held;
    std::promise<void> Released;
    // Taken once at construction, because get_future may be called a single time per promise.
    std::shared_future<void> ReleasedSignal = Released.get_future().share();
    std::atomic<int> Calls = 0;

    std::function<void(const QString&)> Sink()
    {
        return [this](const QString&) {
            // Later reports pass straight through; setting Held a second time would throw.
            if (++Calls == 1) {
                Held.set_value();
                ReleasedSignal.wait();
            }
        };
    }
    void WaitUntilHeld() { Held.get_future().wait(); }
    void Release() { Released.set_value(); }
};

TEST(DiskSync, SyncsWrittenFilesAndClosesTheirDescriptors)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Failures failures;
    DiskSync sync(failures.Sink());
    // Counted once the sync object exists, so that descriptors it may hold itself do not show up
    // as a leak.
    const qsizetype before = OpenDescriptors();

    for (int i = 0; i < 3; ++i) {
        const QString name = dir.filePath(QStringLiteral("log%1.csv").arg(i));
        const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "row\n", 4), 4);
        sync.Sync(fd, name);
    }
    sync.Wait();

    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_TRUE(failures.Taken().isEmpty()) << failures.Taken().join(u'\n').toStdString();
}

TEST(DiskSync, ReportsAFailedSyncNamingTheFile)
{
    Failures failures;
    DiskSync sync(failures.Sink());
    Pipe pipe;
    const qsizetype before = OpenDescriptors();

    sync.Sync(pipe.Dup(), QStringLiteral("/logs/2026-12-14-13-57-31-gr.csv"));
    sync.Wait();

    const QStringList messages = failures.Taken();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(
        QStringLiteral("Cannot write \"/logs/2026-12-14-13-57-31-gr.csv\" to the disk: ")))
        << messages[0].toStdString();
    EXPECT_GT(messages[0].size(), 60) << messages[0].toStdString();
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(DiskSync, SyncsOfOneFileAskedForMeanwhileAreMergedIntoOne)
{
    Pipe pipe;
    FirstReportHeld reports;
    DiskSync sync(reports.Sink());
    const qsizetype before = OpenDescriptors();

    sync.Sync(pipe.Dup(), QStringLiteral("merged.csv"));
    // Without this the first sync might not have begun when the others arrive, and could be merged
    // with them into a single report.
    reports.WaitUntilHeld();
    for (int i = 0; i < 50; ++i)
        sync.Sync(pipe.Dup(), QStringLiteral("merged.csv"));
    reports.Release();
    sync.Wait();

    // The one running and one more for everything handed over while it ran.
    EXPECT_EQ(reports.Calls, 2);
    // The merged requests brought 50 descriptors of their own, and these must be closed too
    // although they were not synced one by one.
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(DiskSync, WaitCoversOnlyWhatWasHandedOverBefore)
{
    Pipe pipe;
    FirstReportHeld reports;
    DiskSync sync(reports.Sink());

    sync.Sync(pipe.Dup(), QStringLiteral("a.csv"));
    reports.WaitUntilHeld();
    // Waiting on another thread lets the test see that the wait blocks and still go on to release
    // the sync.
    auto waited = std::async(std::launch::async, [&] { sync.Wait(); });
    // Still blocked: the sync handed over before the wait has not ended.
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    reports.Release();
    waited.get();
    EXPECT_EQ(reports.Calls, 1);
}

TEST(DiskSync, SyncsStartAnIntervalApartUnlessWaitedFor)
{
    Pipe first;
    Pipe second;
    Failures failures;
    // An hour is far longer than the test runs, so a later sync can only be seen if the wait cuts
    // the interval short.
    DiskSync sync(failures.Sink(), std::chrono::hours(1));

    // The first sync starts at once.
    sync.Sync(first.Dup(), QStringLiteral("a.csv"));
    sync.Wait();
    ASSERT_EQ(failures.Taken().size(), 1);

    // The next ones wait for the interval, merged where they are of one file...
    for (int i = 0; i < 20; ++i)
        sync.Sync(first.Dup(), QStringLiteral("a.csv"));
    sync.Sync(second.Dup(), QStringLiteral("b.csv"));
    // Time enough for a sync that wrongly ignores the interval to show up as a second report.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(failures.Taken().size(), 1);

    // ...unless someone waits for them.
    sync.Wait();
    const QStringList messages = failures.Taken();
    // One from the first sync, one for the 20 merged requests of a.csv and one for b.csv, in the
    // order the files were first handed over.
    ASSERT_EQ(messages.size(), 3);
    EXPECT_TRUE(messages[1].contains(QStringLiteral("\"a.csv\""))) << messages[1].toStdString();
    EXPECT_TRUE(messages[2].contains(QStringLiteral("\"b.csv\""))) << messages[2].toStdString();
}

TEST(DiskSync, AWaitForAStalledSyncEndsAtItsBoundAndTheSyncGoesOn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Failures failures;
    DiskSync sync(failures.Sink());
    std::promise<void> stalled;
    std::promise<void> released;
    std::shared_future<void> release = released.get_future().share();
    std::atomic<int> syncs = 0;
    // Set before the first hand-over, so that the very first sync already stalls. After its
    // release it does a real fsync and succeeds.
    sync.SetSyncFunction([&](int fd) {
        if (++syncs == 1) {
            stalled.set_value();
            release.wait();
        }
        return ::fsync(fd);
    });
    const QString name = dir.filePath(QStringLiteral("log.csv"));
    const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    sync.Sync(fd, name);
    stalled.get_future().wait();

    EXPECT_TRUE(sync.Busy());
    // False means that the time ran out with work still pending; the sync itself is not given up,
    // as the second wait shows.
    EXPECT_FALSE(sync.WaitFor(std::chrono::milliseconds(50)));
    released.set_value();
    EXPECT_TRUE(sync.WaitFor(std::chrono::seconds(30)));
    EXPECT_FALSE(sync.Busy());
    EXPECT_EQ(syncs, 1);
    EXPECT_TRUE(failures.Taken().isEmpty());
}

TEST(DiskSync, EndingFinishesWhatWasHandedOver)
{
    Pipe pipe;
    Failures failures;
    // Counted before the DiskSync is made, so its own descriptors must be gone as well once it has
    // ended.
    const qsizetype before = OpenDescriptors();
    {
        // The scope ends without a Wait, so the destructor alone has to see the pending sync
        // through.
        DiskSync sync(failures.Sink());
        sync.Sync(pipe.Dup(), QStringLiteral("last.csv"));
    }
    EXPECT_EQ(failures.Taken().size(), 1);
    EXPECT_EQ(OpenDescriptors(), before);
}

} // namespace

// Saves that come within the interval do not wake the sync thread: it wakes once an interval while
// they come, and sleeps while none do.
TEST(DiskSync, SavesWithinTheIntervalDoNotWakeTheSyncThread)
{
    Pipe file;
    Failures failures;
    DiskSync sync(failures.Sink(), std::chrono::milliseconds(100));
    std::atomic<pid_t> thread = 0;
    sync.SetSyncFunction([&](int) {
        thread = ::gettid();
        return 0;
    });
    sync.Sync(file.Dup(), QStringLiteral("a.csv"));
    sync.Wait();
    const auto wakeUps = [&] {
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(thread.load()));
        EXPECT_TRUE(status.open(QIODevice::ReadOnly));
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                return line.mid(24).trimmed().toLongLong();
        return -1LL;
    };
    const long long before = wakeUps();
    // A save every 5 ms for half a second, each of another file (saves of one file are merged
    // anyway): about 100 saves, 5 intervals.
    std::vector<Pipe> files(100);
    for (Pipe& other : files) {
        sync.Sync(other.Dup(), QStringLiteral("b.csv"));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const long long during = wakeUps() - before;
    EXPECT_LT(during, 30) << "woken for each save";
    EXPECT_TRUE(failures.Taken().isEmpty());
}
