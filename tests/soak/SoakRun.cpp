/*
 * Drives the real main window through a planned stream of lines and judges what it logged. Run
 * first plays the stream on its own to learn the expected rows and counts, then connects through
 * the window's own controls while the feeder sends lines made from the same seed. Feed pumps the
 * event loop, and the session's signals raise the counters that tell it when the run is complete
 * or stalled. After the disconnect the CSV is compared with the plan. Passed only combines stored
 * figures, so Report and Summary can call it again, but they have results to print only after Run.
 */
#include "SoakRun.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "session/LogTableModel.h"
#include "ShowMessage.h"
#include "Startup.h"
#include "session/LinkSession.h"
#include "UnitGraph.h"
#include "UnitMain.h"
#include "ui_UnitGraph.h"
#include "ui_UnitMain.h"

#include <malloc.h>

namespace {

using Clock = std::chrono::steady_clock;

// Goes into the window's autosave setting and is also the limit OnRecordHandled tests, so both
// must stay the same number: a table that still holds this many rows after a record means a failed
// save.
constexpr int AutosaveRows = 100;
// No line handled for this long while lines are still due: the logger has stopped taking them.
constexpr auto StallTime = std::chrono::seconds(20);
// The window's thread has not come back to its event loop for this long: it hangs.
constexpr auto HangTime = std::chrono::seconds(60);
// Resident memory may grow this much after the first tenth of the lines (the chart and the
// caches are full by then) and still count as flat.
constexpr long FlatKiB = 10 * 1024;

// Both texts are matched against what the window shows and tells. If the window's wording changes
// without them, an outage run fails for want of its message, and a plain run no longer notices a
// failed save by its text.
const QString SaveFailedStatus = QStringLiteral("LOG NOT SAVED");
const QString SaveFailedMessage = QStringLiteral("The log could not be saved");

double MiB(long kib)
{
    return double(kib) / 1024.0;
}

// Aborts the process when the window's thread stops coming back to its event loop.
class HangWatch
{
public:
    // The heartbeat is a steady clock reading kept as a raw tick count. It is held by reference,
    // so it must outlive the watch.
    explicit HangWatch(std::atomic<int64_t>& heartbeat) : Heartbeat(heartbeat)
    {
        // Started in the constructor's body, when the mutex, the condition variable and the flag
        // that the thread uses already exist.
        Thread = std::thread([this] {
            std::unique_lock lock(Lock);
            // A timeout returns false while Stopping is unset, so the body runs about once a
            // second; a stop request ends the loop at once. A hang is therefore noticed after 60
            // to about 61 seconds.
            while (!Wake.wait_for(lock, std::chrono::seconds(1), [this] { return Stopping; })) {
                const auto last = Clock::time_point(Clock::duration(Heartbeat.load()));
                if (Clock::now() - last > HangTime) {
                    std::fprintf(stderr, "soak: the window's thread hangs (no event loop for %lld s)\n",
                                 static_cast<long long>(HangTime.count()));
                    std::fflush(stderr);
                    // Ends the process without running destructors or exit handlers, which could
                    // wait for the very thread that hangs.
                    std::_Exit(3);
                }
            }
        });
    }
    ~HangWatch()
    {
        {
            // The flag changes under the lock, so the thread cannot miss it between testing the
            // condition and going to sleep. The join then keeps the members alive until the thread
            // has left them.
            std::lock_guard lock(Lock);
            Stopping = true;
        }
        Wake.notify_all();
        Thread.join();
    }

private:
    std::atomic<int64_t>& Heartbeat;
    std::mutex Lock;
    std::condition_variable Wake;
    bool Stopping = false;
    std::thread Thread;
};

} // namespace

// The order matters: the current directory changes first, so relative paths used by the forms
// resolve inside the temporary directory, and the message handler is in place before the forms
// exist, so messages told during their creation are counted too.
SoakRun::SoakRun(const Options& options) : Settings(options)
{
    WorkDir.setAutoRemove(!options.KeepFiles);
    QDir::setCurrent(WorkDir.path());
    OutputDir = WorkDir.filePath(QStringLiteral("logs"));
    QDir().mkpath(OutputDir);

    // Messages for the operator are counted, never shown in a modal box.
    SetMessageHandler([this](const QString& text) { Messages.append(text); });
    CreateForms();
    Main = FormMain;
    C = &Main->Controls();
    Main->show();
    FormGraph->show();
    C->CheckBoxEnableLogging->setChecked(true);
    C->CheckBoxEnableGraph->setChecked(true);
    C->SpinEditSaveEveryXEntries->setValue(AutosaveRows);
    C->EditOutputPath->setText(OutputDir);
    FormGraph->Controls().SpinEditMaxXValues->setValue(options.ChartPoints);
    // With Main as the context object both handlers run on the window's thread, and the
    // connections go away with the window.
    QObject::connect(&Main->Session(), &LinkSession::RecordHandled, Main, [this] { OnRecordHandled(); });
    QObject::connect(&Main->Session(), &LinkSession::LineShown, Main,
                     [this](const QByteArray&, bool valid) { OnLineShown(valid); });
}

SoakRun::~SoakRun()
{
    Outage.Finish();
    // Connecting and disconnecting click the same button, so a click on a closed session would try
    // to open it again.
    if (Main && Main->Session().Connected())
        Disconnect();
    Main->close();
    DestroyForms();
    // The handler captures this object, so it has to be replaced before the object is gone, but
    // only after the forms, whose closing may still tell something.
    SetMessageHandler({});
}

// Plays the whole stream once without sending it. This works only because the feeder gets the same
// seed and count. A line can count as shown without giving a row, and a swallowed line counts as
// neither: a runaway line and the record after it are two lines sent, but one invalid line shown
// and no row.
void SoakRun::Plan()
{
    // Enough for the largest case, as a line gives at most one row.
    ExpectedRows.reserve(Settings.Records);
    SoakStream stream(Settings.Seed, Settings.Records);
    SoakStream::Line line;
    while (stream.Next(line)) {
        ++KindCounts[size_t(line.LineKind)];
        if (line.Mark == SoakStream::Shown::Valid)
            ++ExpectedValidShown;
        else if (line.Mark == SoakStream::Shown::Invalid)
            ++ExpectedInvalidShown;
        if (line.Row) {
            ExpectedRows.push_back({line.Container, line.Weight});
            if (line.LineKind != SoakStream::Kind::Record)
                ++ExpectedAcceptedCorrupt;
        }
    }
}

void SoakRun::OnRecordHandled()
{
    Handled.fetch_add(1, std::memory_order_relaxed);
    // Each handled record saves once the table holds AutosaveRows rows; a save that worked empties
    // it, one that failed keeps them all.
    const size_t rows = Main->ListViewLogModel().Rows().size();
    MostRowsHeld = std::max(MostRowsHeld, rows);
    // With the limit at 100, a good save after the 100th record leaves 0 rows. If it fails, the
    // 101st record finds 101 rows and tries again, so a table that grows from 100 to 136 rows
    // counts 37 failed saves.
    if (rows >= size_t(AutosaveRows)) {
        ++FailedSaves;
        if (Main->StatusPanelText(0).contains(SaveFailedStatus))
            ++RecordsWithSaveFailureShown;
    }
}

void SoakRun::OnLineShown(bool valid)
{
    (valid ? ValidShown : InvalidShown).fetch_add(1, std::memory_order_relaxed);
}

// A record that is shown and logged moves two of these counters. That does not matter here, as
// Feed only asks whether the sum has changed.
size_t SoakRun::Progress() const
{
    return Handled.load() + ValidShown.load() + InvalidShown.load();
}

// The counts must match exactly. If the window shows or logs more than planned, this stays false
// and Feed ends through its stall test instead.
bool SoakRun::Complete() const
{
    return Feeder.Done && Handled == ExpectedRows.size() && ValidShown == ExpectedValidShown &&
           InvalidShown == ExpectedInvalidShown;
}

// The state is read right after the click, so a connection that came up later would count as
// failed.
bool SoakRun::Connect()
{
    C->EditPort->setText(Feeder.Path());
    C->ButtonConnectDisconnect->click();
    return Main->Session().Connected();
}

void SoakRun::Disconnect()
{
    C->ButtonConnectDisconnect->click();
    QDeadlineTimer deadline(std::chrono::seconds(30));
    // Waiting for events can block for good when none arrive; this timer wakes the loop every 100
    // ms so that the deadline is looked at.
    QTimer wake;
    wake.start(100);
    while (Main->Session().Connected() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Disconnected = !Main->Session().Connected();
}

void SoakRun::Feed()
{
    // Starts at the present time, as a zero would look like a very old heartbeat. Declared before
    // the watch, it is also destroyed after it.
    std::atomic<int64_t> heartbeat{Clock::now().time_since_epoch().count()};
    HangWatch watch(heartbeat);
    QTimer wake; // brings the loop back to look at the clock while nothing else happens
    wake.start(200);

    const auto start = Clock::now();
    Feeder.Start(Settings.Seed, Settings.Records);
    if (Settings.Outage) {
        // In the middle of the run, while the logger is busy.
        const size_t at = ExpectedRows.size() * 2 / 5;
        // The condition is read on the outage's own thread, which is why Handled is atomic. With
        // 990000 expected rows the directory goes away once 396000 records are handled.
        Outage.Start(
            QFile::encodeName(OutputDir).toStdString(), [this, at] { return Handled.load() >= at; },
            Settings.OutageTime);
    }

    const size_t warmAt = Settings.Records / 10;
    size_t lastProgress = 0;
    auto lastChange = Clock::now();
    while (!Complete()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const auto now = Clock::now();
        heartbeat = now.time_since_epoch().count();
        // Zero means not sampled yet, so the figure is taken once, at the first pass after a tenth
        // of the lines was written.
        if (RssWarmKiB == 0 && Feeder.LinesWritten >= warmAt)
            RssWarmKiB = MemorySampler::CurrentKiB();
        if (FeederSeconds == 0 && Feeder.Done)
            FeederSeconds = std::chrono::duration<double>(now - start).count();
        // Lines swallowed by a runaway line are never shown: they count as waiting (a few more).
        const size_t shown = ValidShown + InvalidShown;
        const size_t toShow = ExpectedValidShown + ExpectedInvalidShown;
        // Walks back from the tenth just reached to the last one that has a time. With 350 of 990
        // lines shown the tenth is 3, and entries 2, 1 and 0 are filled unless already set; tenths
        // passed in one step get the same time.
        for (size_t tenth = shown * 10 / toShow; tenth > 0 && TenthSeconds[tenth - 1] == 0; --tenth)
            TenthSeconds[tenth - 1] = std::chrono::duration<double>(now - start).count();
        // The counts are unsigned, so a difference below zero would wrap to a huge backlog; it is
        // taken as 0.
        MaxBacklog = std::max(MaxBacklog, Feeder.LinesWritten > shown ? Feeder.LinesWritten - shown : 0);
        const size_t progress = Progress();
        if (progress != lastProgress) {
            lastProgress = progress;
            lastChange = now;
        } else if (now - lastChange > StallTime) {
            Stalled = true;
            break;
        }
    }
    // Taken before joining the feeder and disconnecting, so the rate leaves them out. A stalled
    // run includes the time spent waiting for progress.
    Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Feeder.Join();
    Outage.Finish();

    // Texts that change with every record reach the screen a few times a second: show them now.
    Main->PresentNow();
    // Read while still connected, because Passed expects the status to say so.
    StatusAtEnd = Main->StatusPanelText(0);
    // Disconnect runs its own event loop and does not touch the heartbeat. Its 30 second limit
    // fits within HangTime only when counted from a fresh beat.
    heartbeat = Clock::now().time_since_epoch().count();
    Disconnect();
    // Fewer rows than the autosave limit can remain when the last record is handled; Disconnect is
    // expected to save them, so any row still here counts as a failed save.
    RowsLeftAfterDisconnect = Main->ListViewLogModel().Rows().size();
    if (RowsLeftAfterDisconnect > 0)
        ++FailedSaves;
    // Messages queued for later go out once the event loop runs.
    QCoreApplication::processEvents();
}

bool SoakRun::Run()
{
    Plan();
    if (!Feeder.IsOpen() || !Connect())
        return false;
    Connected = true;
    // Taken after Plan, so the memory of the expected rows is already included and does not look
    // like growth of the logger.
    RssStartKiB = MemorySampler::CurrentKiB();
    Memory.Start(std::chrono::milliseconds(100));
    Feed();
    Memory.Stop();
    RssEndKiB = MemorySampler::CurrentKiB();
    // Memory freed in the middle of the heap stays with the process; handed back, what remains is
    // what the program still holds.
    malloc_trim(0);
    RssTrimmedKiB = MemorySampler::CurrentKiB();

    CsvFiles = QDir(OutputDir).entryList({QStringLiteral("*.csv")}, QDir::Files);
    Check = std::make_unique<CsvLogCheck>(ExpectedRows, int64_t(Settings.Records) + 1);
    // With no file or several, nothing is read and CsvRead stays false, which fails the run.
    if (CsvFiles.size() == 1)
        CsvRead = Check->Check(QDir(OutputDir).filePath(CsvFiles.front()));
    return Passed();
}

bool SoakRun::Passed() const
{
    // A run that never connected or never reached the CSV check has not passed, whatever the other
    // figures say.
    if (!Connected || !Check)
        return false;
    bool ok = !Stalled && Disconnected && CsvFiles.size() == 1 && CsvRead;
    // Connected, and the log saved; a disk nearly full (the soak writes fast) may be told as well.
    ok = ok && StatusAtEnd.startsWith(QStringLiteral("Status : CONNECTED")) &&
         !StatusAtEnd.contains(SaveFailedStatus);
    ok = ok && Check->Headers == 1 && Check->Missing == 0 && Check->Doubled == 0 && Check->OutOfOrder == 0 &&
         Check->Unexpected == 0 && Check->WrongWeight == 0 && Check->Rows == ExpectedRows.size();
    ok = ok && ValidShown == ExpectedValidShown && InvalidShown == ExpectedInvalidShown &&
         Handled == ExpectedRows.size() && RowsLeftAfterDisconnect == 0;
    const auto told = std::count_if(Messages.begin(), Messages.end(),
                                    [](const QString& m) { return m.startsWith(SaveFailedMessage); });
    // The two modes expect opposite things: an outage must cause failed saves but a single
    // message, while a plain run allows neither. Memory is judged only in the plain run, at its
    // peak as well as its end: 80 MiB when warm and a peak of 91 MiB fails, even if the end is
    // back at 85 MiB.
    if (Settings.Outage) {
        // Saves failed while the directory was away, the operator heard of it once per outage,
        // and the status came back once the rows were saved.
        ok = ok && Outage.Began && Outage.Ended && Outage.Error.empty() && FailedSaves > 0 &&
             RecordsWithSaveFailureShown == FailedSaves && told == 1;
    } else {
        // Memory is only held on purpose while saves fail: otherwise it stays flat.
        ok = ok && FailedSaves == 0 && told == 0 && RssEndKiB - RssWarmKiB <= FlatKiB &&
             Memory.MaxKiB() - RssWarmKiB <= FlatKiB;
    }
    return ok;
}

void SoakRun::Report(std::FILE* out) const
{
    const auto told = std::count_if(Messages.begin(), Messages.end(),
                                    [](const QString& m) { return m.startsWith(SaveFailedMessage); });
    std::fprintf(out, "soak run: %zu lines, seed %u, %s\n", Settings.Records, Settings.Seed,
                 Settings.Outage ? "output directory away for a while" : "output directory always there");
    std::fprintf(out, "  lines by kind (each one in %zu corrupted):\n", SoakStream::Block);
    for (int k = 0; k < SoakStream::KindCount; ++k)
        std::fprintf(out, "    %-32s %9zu\n", SoakStream::KindName(SoakStream::Kind(k)).data(),
                     KindCounts[size_t(k)]);
    std::fprintf(out, "  rows expected %zu (%zu of them from corrupted lines)\n", ExpectedRows.size(),
                 ExpectedAcceptedCorrupt);
    std::fprintf(out, "  lines shown valid %zu of %zu, invalid %zu of %zu; records logged %zu\n",
                 ValidShown.load(), ExpectedValidShown, InvalidShown.load(), ExpectedInvalidShown,
                 Handled.load());
    // Stops before the figures that only a connected run fills in, among them Seconds, which the
    // rate divides by.
    if (!Connected) {
        std::fprintf(out, "  FAILED: the window did not connect to %s\n", qPrintable(Feeder.Path()));
        return;
    }
    std::fprintf(out, "  time %.1f s (%.0f lines/s)%s\n", Seconds, double(Settings.Records) / Seconds,
                 Stalled ? ", STALLED: lines were left unhandled" : "");
    std::fprintf(out,
                 "  bytes sent %llu in %.1f s, key bytes the logger sent back %llu; most lines waiting %zu\n",
                 static_cast<unsigned long long>(Feeder.BytesWritten.load()), FeederSeconds,
                 static_cast<unsigned long long>(Feeder.BytesReceived.load()), MaxBacklog);
    std::fprintf(out, "  seconds for each tenth of the lines:");
    // The stored times count from the start, so each is printed less the one before: 1.2 and 2.5
    // come out as 1.2 and 1.3.
    for (size_t i = 0; i < TenthSeconds.size(); ++i) {
        if (TenthSeconds[i] == 0) // never reached: the run stalled
            std::fprintf(out, " -");
        else
            std::fprintf(out, " %.1f", TenthSeconds[i] - (i > 0 ? TenthSeconds[i - 1] : 0));
    }
    std::fprintf(out, "\n");
    std::fprintf(out,
                 "  resident memory: start %.1f MiB, after a tenth %.1f MiB, max %.1f MiB, end %.1f MiB "
                 "(%.1f MiB once the allocator gave its free memory back)\n",
                 MiB(RssStartKiB), MiB(RssWarmKiB), MiB(Memory.MaxKiB()), MiB(RssEndKiB), MiB(RssTrimmedKiB));
    const std::vector<long>& samples = Memory.Samples();
    // An empty list would make size() - 1 wrap around. Otherwise the first and last samples are
    // always among the eleven printed: 101 samples give indexes 0, 10, 20 up to 100, and fewer
    // than eleven samples repeat some.
    if (!samples.empty()) {
        std::fprintf(out, "  resident memory during the run (MiB, evenly spaced samples):");
        for (int i = 0; i <= 10; ++i)
            std::fprintf(out, " %.1f", MiB(samples[(samples.size() - 1) * size_t(i) / 10]));
        std::fprintf(out, "\n");
    }
    if (Settings.Outage)
        std::fprintf(out, "  outage: %s for %lld ms%s%s\n",
                     Outage.Began ? "directory renamed away" : "NEVER BEGAN",
                     static_cast<long long>(Settings.OutageTime.count()), Outage.Error.empty() ? "" : ", ",
                     Outage.Error.c_str());
    std::fprintf(out,
                 "  failed saves %zu (status panel said so on %zu of them), save messages %lld, "
                 "most rows in the table %zu\n",
                 FailedSaves, RecordsWithSaveFailureShown, static_cast<long long>(told), MostRowsHeld);
    // Replacing works in place, so it is done on a copy; line breaks become blanks to keep each
    // message on one line.
    for (const QString& message : Messages)
        std::fprintf(out, "    message: %s\n", qPrintable(QString(message).replace(u'\n', u' ')));
    std::fprintf(out, "  status at the end: \"%s\"; %s; rows left after Disconnect %zu\n",
                 qPrintable(StatusAtEnd), Disconnected ? "disconnected" : "DISCONNECT DID NOT END",
                 RowsLeftAfterDisconnect);
    std::fprintf(out, "  CSV files %lld%s\n", static_cast<long long>(CsvFiles.size()),
                 CsvFiles.size() == 1 && !CsvRead ? " (cannot be read)" : "");
    // The texts from qPrintable live only until this call ends, so they cannot be moved into
    // pointers set up beforehand.
    if (Check)
        std::fprintf(
            out,
            "  CSV: header lines %zu, rows %zu, missing %zu, doubled %zu, out of order %zu, "
            "unexpected %zu, wrong weight %zu%s%s\n",
            Check->Headers, Check->Rows, Check->Missing, Check->Doubled, Check->OutOfOrder, Check->Unexpected,
            Check->WrongWeight,
            Check->FirstProblemLine
                ? qPrintable(QStringLiteral(", first problem on line %1").arg(Check->FirstProblemLine))
                : "",
            // The container number is the line's number in the run: --dump shows it and its neighbours.
            Check->FirstMissing
                ? qPrintable(
                      QStringLiteral(", first missing: the row of line %1 sent").arg(Check->FirstMissing))
                : "");
    if (Settings.KeepFiles)
        std::fprintf(out, "  files kept in %s\n", qPrintable(WorkDir.path()));
    std::fprintf(out, "  %s\n", Passed() ? "PASSED" : "FAILED");
}

void SoakRun::Summary(std::FILE* out) const
{
    const auto told = std::count_if(Messages.begin(), Messages.end(),
                                    [](const QString& m) { return m.startsWith(SaveFailedMessage); });
    // Null when the window never connected; the CSV columns are then printed as zeros, so the line
    // keeps its number of columns for scripts.
    const CsvLogCheck* c = Check.get();
    std::fprintf(
        out, "%s\t%zu\t%zu\t%zu\t%zu\t%zu\t%zu\t%zu\t%zu\t%zu\t%zu\t%lld\t%.1f\t%.1f\t%.1f\t%.1f\t%s\n",
        Settings.Outage ? "directory away" : "plain", Settings.Records, ExpectedRows.size(), c ? c->Rows : 0,
        c ? c->Missing : 0, c ? c->Doubled : 0, c ? c->OutOfOrder : 0, c ? c->Unexpected + c->WrongWeight : 0,
        InvalidShown.load(), ExpectedInvalidShown, FailedSaves, static_cast<long long>(told),
        MiB(RssStartKiB), MiB(Memory.MaxKiB()), MiB(RssEndKiB), Seconds, Passed() ? "passed" : "FAILED");
}
