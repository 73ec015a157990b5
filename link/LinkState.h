#pragma once

#include <cstdint>

// Where the link stands in its connection, as the session's turns see it: which turn may run now
// (reading, a key to write, the disconnect step on its way). Nothing waits on them.
enum TThreadStatus : int32_t
{
    thJustCreated = 0,   // never connected
    thIdle = 1,          // no connection
    thReading = 2,       // connected; lines are handled as they arrive
    thWriting = 3,       // connected, and a key waits to be written
    thDisconnecting = 4, // the disconnect step is on its way: nothing more is read or written
    thTerminate = 5      // the session has ended
};

// The link's state as the operator and the plant see it.
enum class LinkState
{
    Disconnected,
    Connected,
    DeviceLost
};
