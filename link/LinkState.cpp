#include "link/LinkState.h"

TThreadStatus LinkState::Status() const
{
    std::lock_guard lock(StatusLock);
    return ThreadStatus;
}

void LinkState::StartReading()
{
    {
        std::lock_guard lock(StatusLock);
        if (ThreadStatus == thTerminate)
            return;
        ThreadStatus = thReading;
        TurnRequested = false;
    }
    Changed.notify_one();
}

bool LinkState::RequestWrite()
{
    {
        std::lock_guard lock(StatusLock);
        if (ThreadStatus != thReading && ThreadStatus != thWriting)
            return false;
        ThreadStatus = thWriting;
        ++WriteRequests;
    }
    Changed.notify_one();
    return true;
}

void LinkState::RequestDisconnect()
{
    {
        std::lock_guard lock(StatusLock);
        if (ThreadStatus == thTerminate)
            return;
        ThreadStatus = thDisconnecting;
    }
    Changed.notify_one();
}

void LinkState::RequestTerminate()
{
    {
        std::lock_guard lock(StatusLock);
        ThreadStatus = thTerminate;
    }
    Changed.notify_one();
}

void LinkState::RequestTurn()
{
    {
        std::lock_guard lock(StatusLock);
        if (TurnRequested)
            return;
        TurnRequested = true;
    }
    Changed.notify_one();
}

bool LinkState::ReadingLent() const
{
    std::lock_guard lock(StatusLock);
    // With a turn requested already, the link thread has one to hand over: it reads on.
    return !TurnRequested && ThreadStatus == thReading && ReadingIsLent;
}

LinkState::Action LinkState::WaitForAction(uint64_t& writeTicket, bool* waited)
{
    std::unique_lock lock(StatusLock);
    if (waited)
        *waited = false;
    for (;;) {
        ReadingIsLent = false;
        switch (ThreadStatus) {
        case thTerminate:
            return Action::Terminate;
        case thDisconnecting:
            ThreadStatus = thIdle;
            TurnRequested = false;
            return Action::Disconnect;
        case thWriting:
            writeTicket = WriteRequests;
            WriteTakenUp = WriteRequests;
            return Action::Write;
        case thReading:
            if (TurnRequested) {
                TurnRequested = false;
                return Action::Refresh;
            }
            break;
        case thJustCreated:
        case thIdle:
            break;
        }
        if (waited)
            *waited = true;
        ReadingIsLent = ThreadStatus == thReading;
        Changed.wait(lock);
    }
}

void LinkState::WriteDone(uint64_t writeTicket)
{
    std::lock_guard lock(StatusLock);
    // A newer key press, a disconnect or a terminate request stands.
    if (ThreadStatus == thWriting && WriteRequests == writeTicket)
        ThreadStatus = thReading;
}

bool LinkState::TakeNextTurn()
{
    std::lock_guard lock(StatusLock);
    if (ThreadStatus != thReading || !TurnRequested)
        return false;
    TurnRequested = false;
    return true;
}

bool LinkState::WriteIsCurrent() const
{
    std::lock_guard lock(StatusLock);
    return WriteRequests == WriteTakenUp;
}
