#pragma once

#include "model/LocalTime.h"

// What a handled record's log row says of it beyond the record itself: the local time it was
// stamped with and whether it carries the hold mark. A record without a row (logging off, or the
// row lost) has the clock's time when it was handled and no mark.
struct RowStamp
{
    LocalTime Time;
    bool Hold = false;
    bool Logged = false; // a row was kept for it
};
