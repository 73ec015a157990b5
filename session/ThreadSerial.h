#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include <QObject>
#include <QString>

#include "link/LinkState.h"

class QThread;

// The link thread, and the one place that decides which turn runs when. The thread only decides:
// every turn (a refresh turn that reads a record, a write turn that sends a key byte, the
// disconnect step) runs on the thread this object lives on (the GUI thread), handed over while the
// link thread waits for it to end. Reading can also be lent: while the link thread waits in
// thReading with nothing asked for, a line the port announces is handled by LineArrived() on this
// object's thread at once, without waking the link thread. The turns themselves are plain function
// objects, so the same scheduling drives the real link and a test's fake turns.
class TThreadSerial : public QObject
{
    Q_OBJECT

public:
    struct Turns
    {
        std::function<void()> Refresh;         // reads and handles one line
        std::function<void()> Write;           // sends the pending key byte
        std::function<void()> Disconnect;      // the disconnect step
        std::function<bool()> LineWaiting;     // a whole line waits in the port now (asks nothing)
        std::function<void(QString)> Failed;   // a turn threw: what it said
    };

    // A refresh run takes up the turns that follow at once for at most this long; then the window's
    // own events come first.
    static constexpr std::chrono::microseconds MaxRefreshRun{2000};

    TThreadSerial(LinkState& link, Turns turns, QObject* parent = nullptr);
    // Stops the link thread first: it must be gone before what its turns use.
    ~TThreadSerial() override;

    // Starts the link thread, once; later calls do nothing.
    void Start();
    bool IsRunning() const;
    // Asks the link thread to end and waits until it has; turns it handed over meanwhile run (and
    // find the link terminating). Also for a thread that never started.
    void Stop();

    // The port announces a whole line: handled here and now while reading is lent, otherwise the
    // link thread is asked for the turn.
    void LineArrived();
    // Every whole line waiting now, one refresh turn each, in order, here (the device has gone:
    // nothing more will arrive, and what did must not be lost).
    void HandleWaitingLines();

private:
    enum class Turn
    {
        RefreshRun,
        Write,
        Disconnect
    };

    // The link thread's loop: wait for work, hand the turn over, wait for it to be done.
    void Run();
    void HandOver(Turn turn, bool backlog);
    void RunTurn(Turn turn);
    // One refresh turn while the link reads; once a disconnect or close is asked for, a turn already
    // handed over reads nothing.
    void RefreshOnce();
    // One refresh turn, then, while more lines wait and nothing else is asked for, the turns that
    // would follow it at once, for at most MaxRefreshRun.
    void RefreshRun();
    // The write turn sends the key only while it is the newest press and no disconnect came first.
    void WriteOnce();
    // Runs f and reports, never passes on, what it throws: a failing turn must not take the link
    // thread down, or no later state would be acted on and the window could never close.
    void Guarded(const std::function<void()>& f);

    LinkState& Link;
    const Turns Work;
    std::unique_ptr<QThread> Thread;
    std::atomic<bool> TurnDone = false;
    bool RunningLent = false; // lent refresh turns are running
};
