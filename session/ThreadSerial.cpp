#include "session/ThreadSerial.h"

#include <exception>
#include <utility>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include "model/SanitizerMarks.h"

TThreadSerial::TThreadSerial(LinkState& link, Turns turns, QObject* parent)
    : QObject(parent), Link(link), Work(std::move(turns))
{
}

TThreadSerial::~TThreadSerial()
{
    Stop();
}

void TThreadSerial::Start()
{
    if (Thread)
        return;
    Thread.reset(QThread::create([this] { Run(); }));
    Thread->setStackSize(4 * 1024 * 1024);
    Thread->start();
}

bool TThreadSerial::IsRunning() const
{
    return Thread && Thread->isRunning();
}

void TThreadSerial::Stop()
{
    // The lock and the link state must outlive the link thread's last look at them.
    Link.RequestTerminate();
    if (!Thread)
        return;
    // A turn handed over just before the request waits for this thread: let it run (it sees the
    // terminate request and does nothing) so the link thread can leave its loop.
    while (!Thread->wait(QDeadlineTimer(20)))
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    SanitizerMarks::Acquire(this);
    Thread.reset();
}

void TThreadSerial::Run()
{
    uint64_t writeTicket = 0;
    bool waited = true;
    for (;;) {
        switch (Link.WaitForAction(writeTicket, &waited)) {
        case LinkState::Action::Refresh:
            // A turn asked for before this thread came to wait means records are queuing up.
            HandOver(Turn::RefreshRun, !waited);
            break;
        case LinkState::Action::Write:
            HandOver(Turn::Write, false);
            Link.WriteDone(writeTicket);
            break;
        case LinkState::Action::Disconnect:
            HandOver(Turn::Disconnect, false);
            break;
        case LinkState::Action::Terminate:
            SanitizerMarks::Release(this); // joined by Stop
            return;
        }
    }
}

void TThreadSerial::HandOver(Turn turn, bool backlog)
{
    TurnDone.store(false, std::memory_order_relaxed);
    // This object lives on the GUI thread, so the turn runs there while this thread waits for
    // TurnDone. ThreadSanitizer does not see Qt hand the turn over, so it would take Qt's function
    // object, built here and read and freed on the GUI thread, for a race: this thread's part of
    // posting it is hidden from it. What the turn itself does stays checked.
    SanitizerMarks::IgnoreBegin();
    QMetaObject::invokeMethod(
        this,
        [this, turn] {
            RunTurn(turn);
            TurnDone.store(true, std::memory_order_release);
            TurnDone.notify_one();
        },
        Qt::QueuedConnection);
    SanitizerMarks::IgnoreEnd();
    // While records queue up, turns follow each other at once: waiting actively for a short while
    // hands the next turn over before the GUI thread goes back to sleep, instead of putting both
    // threads to sleep and waking them again for every record.
    if (backlog) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (!TurnDone.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
        }
    }
    TurnDone.wait(false, std::memory_order_acquire);
}

void TThreadSerial::RunTurn(Turn turn)
{
    switch (turn) {
    case Turn::RefreshRun:
        RefreshRun();
        return;
    case Turn::Write:
        WriteOnce();
        return;
    case Turn::Disconnect:
        Guarded(Work.Disconnect);
        return;
    }
}

void TThreadSerial::Guarded(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& error) {
        Work.Failed(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        Work.Failed(QStringLiteral("unknown error"));
    }
}

void TThreadSerial::RefreshOnce()
{
    const TThreadStatus status = Link.Status();
    if (status == thReading || status == thWriting)
        Guarded(Work.Refresh);
}

void TThreadSerial::WriteOnce()
{
    // A key press still waiting when Disconnect was clicked is not sent, nor one that a later
    // write turn sends.
    if (Link.Status() == thWriting && Link.WriteIsCurrent())
        Guarded(Work.Write);
}

void TThreadSerial::LineArrived()
{
    // A line read within lent turns is taken up by them (see RefreshRun).
    if (RunningLent || !Work.LineWaiting())
        return;
    if (!Link.ReadingLent()) {
        Link.RequestTurn();
        return;
    }
    RunningLent = true;
    RefreshRun();
    RunningLent = false;
}

void TThreadSerial::HandleWaitingLines()
{
    for (;;) {
        const TThreadStatus status = Link.Status();
        if ((status != thReading && status != thWriting) || !Work.LineWaiting())
            return;
        Guarded(Work.Refresh);
    }
}

void TThreadSerial::RefreshRun()
{
    // Records that queued up are handled one per turn, in order, as the link thread would hand
    // them over one by one; taking the next turn up here spares two thread wake-ups per record,
    // and the window's own events still come between runs often enough to stay fluid.
    const auto until = std::chrono::steady_clock::now() + MaxRefreshRun;
    for (;;) {
        RefreshOnce();
        // Only now: the turn may have asked for a key, which goes out before the next record.
        if (!Work.LineWaiting())
            return;
        const bool here = Link.ReadingLent();
        if (!here)
            Link.RequestTurn();
        if (std::chrono::steady_clock::now() >= until) {
            // The window's own events come first; a next turn that is this thread's follows them.
            if (here)
                QMetaObject::invokeMethod(this, &TThreadSerial::LineArrived, Qt::QueuedConnection);
            return;
        }
        if (!here && !Link.TakeNextTurn())
            return;
    }
}
