#include "session/SessionPublisher.h"

#include <gtest/gtest.h>

#include "publish/RecordMessage.h"

namespace {

TEST(SessionPublisherState, StatusLinesGiveTheLinkState)
{
    const struct
    {
        const char* Line;
        QString State;
    } cases[] = {{"Status : CONNECTED", RecordMessage::StateConnected},
                 {"Status : CONNECTED - DISK NEARLY FULL (about 12 min left)", RecordMessage::StateConnected},
                 {"Status : CONNECTED - LOG NOT SAVED (3 rows lost) - disk full", RecordMessage::StateConnected},
                 {"Status : DEVICE LOST", RecordMessage::StateDeviceLost},
                 {"Status : DEVICE LOST - LOG NOT SAVED", RecordMessage::StateDeviceLost},
                 {"Status : DISCONNECTED", RecordMessage::StateDisconnected},
                 {"Status : DISCONNECTED - STILL WRITING THE LOG TO THE DISK", RecordMessage::StateDisconnected},
                 // Lines that tell no link state leave the status as it is.
                 {"Status : ERROR - the record holds fewer than 21 fields", QString()},
                 {"Status : KEY NOT SENT - write failed", QString()},
                 {"Status : CONNECTION ERROR", QString()},
                 {"Status : WRITING THE LOG TO THE DISK - closing once it is written", QString()},
                 {"", QString()}};
    for (const auto& c : cases)
        EXPECT_EQ(SessionPublisher::StateOf(QString::fromUtf8(c.Line)), c.State) << c.Line;
}

} // namespace
