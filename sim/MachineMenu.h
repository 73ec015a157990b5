#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "model/MachineProtocol.h"

// The simulator's own words for the machine's keys, menu entries and screens, for its log. The keys,
// entries and screens themselves are those of MachineProtocol.
namespace MachineMenu {

// What each screen is for, in words for people reading the simulator's log.
inline constexpr std::array<std::string_view, MachineProtocol::ScreenCount> ScreenNames{{
    "menu entry",
    "stopped: Set not allowed",
    "fill prompt / finished fill",
    "filling",
    "tare toggled",
    "limit -1000",
    "limit -100",
    "limit -10",
    "limit -1",
    "limit +1000",
    "limit +100",
    "limit +10",
    "limit +1",
    "limit saved",
    "save limit?",
    "limit loaded",
    "load limit?",
    "memory reset",
    "reset memory?",
    "calibration 1: unload (timed)",
    "calibration 1: raw data",
    "calibration 2: choose weight",
    "calibration 2: weight selected",
    "calibration 2: choose weight",
    "calibration 3: place weight (timed)",
    "calibration 3: raw data",
    "calibration 4: hold Set to save",
    "calibration 4: done",
    "not allowed",
}};

// Texts for logs; numbers outside the tables give "?".
std::string_view EntryText(int32_t item);
std::string_view ScreenName(int32_t screen);
std::string_view KeyName(char key);

} // namespace MachineMenu
