#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "model/StatusRecord.h"
#include "model/DisplayRenderer.h"

// Which of the machine's keys the operator may press after a record, and what the Start key's
// button reads. The first rule that holds applies:
//
//   not a manual fill, automatic fill running    "Abort"     Start on,  Menu off, Set on
//   not a manual fill, weighing                   (kept)      Start on,  Menu on,  Set off
//   not a manual fill, self-check running         (kept)      Start off, Menu off, Set on
//   not a manual fill, automatic fill aborted     "Start"     all on, the panel back to its colour
//   not a manual fill, anything else              "Start"     all on
//   manual fill with fill status 1                "Stop"      Start on,  Menu off, Set off
//   manual fill with any other fill status        nothing changes
struct KeyButtonStates
{
    bool StartStop = false;
    bool Menu = false;
    bool Set = false;

    bool operator==(const KeyButtonStates&) const = default;
};

struct KeyButtonDecision
{
    std::optional<KeyButtonStates> Enabled;  // none: the buttons keep their states
    std::optional<QString> StartStopCaption; // none: the caption stays
    PanelColour Colour = PanelColour::Unchanged;
};

namespace KeyButtons {

// selfCheckMemory: the display's self-check memory after the record was rendered; not 0 while the
// machine's self-check runs.
KeyButtonDecision Decide(const StatusRecord& record, int32_t selfCheckMemory);

} // namespace KeyButtons
