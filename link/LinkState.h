#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// The link states through which the window asks the link thread for work.
enum TThreadStatus : int32_t
{
    thJustCreated = 0, // the link thread exists but has never been started
    thIdle = 1,        // no connection; the link thread waits
    thReading = 2,     // connected; refresh turns as input arrives
    thWriting = 3,     // a key command waits to be sent
    thDisconnecting = 4,
    thTerminate = 5
};

// The one piece of state the window and the link thread share, always under StatusLock.
// Requests never overwrite a disconnect or terminate request, and the link thread's own
// follow-up stores only apply to the state they follow up, so no request is lost.
// The link thread blocks while there is nothing to do instead of polling. While it waits in
// thReading with no request, reading is lent to the GUI thread: a line that arrives is handled
// there at once, in a turn of its own, without waking the link thread twice for every record.
// Any other request ends the loan before the next turn, and the link thread acts on it first.
class LinkState
{
public:
    enum class Action
    {
        Refresh,
        Write,
        Disconnect,
        Terminate
    };

    TThreadStatus Status() const;

    // Window side.
    void StartReading();      // a connection is open: thReading, with no stale turn request
    bool RequestWrite();      // a key command is waiting; refused unless reading or writing
    void RequestDisconnect(); // refused only once terminating
    void RequestTerminate();
    void RequestTurn();       // input is waiting: one refresh turn, once reading
    // True while the link thread has lent reading to the GUI thread: it waits in thReading with no
    // request, so a line that arrives is handled by the caller itself, at once. Asks for nothing.
    bool ReadingLent() const;

    // Link thread side. Blocks until there is work. A disconnect is answered with thIdle already
    // stored; a write comes with a ticket for WriteDone. waited tells whether it had to block.
    Action WaitForAction(uint64_t& writeTicket, bool* waited = nullptr);
    // Back to thReading after the write turn, unless another request came in meanwhile.
    void WriteDone(uint64_t writeTicket);
    // At the end of a refresh turn: takes up the next refresh turn exactly when WaitForAction would
    // answer Refresh at once (reading, input waiting, no other request), so it can follow in the
    // same hand-over.
    bool TakeNextTurn();

    // In the write turn: false when a key was pressed after the link thread took this turn up. The
    // turn then sends nothing, as the next write turn, which follows for that press, sends the
    // newest key: sending it in both turns pressed it twice on the machine.
    bool WriteIsCurrent() const;

private:
    mutable std::mutex StatusLock;
    std::condition_variable Changed;
    TThreadStatus ThreadStatus = thJustCreated;
    bool TurnRequested = false;
    bool ReadingIsLent = false; // the link thread waits in thReading and has nothing to do
    uint64_t WriteRequests = 0; // counts accepted write requests
    uint64_t WriteTakenUp = 0;  // WriteRequests when the last write turn was taken up
};
