#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The filling machine's keys, menu entries and screens: the one place that names them.
// MenuItem and ScreenId of the status record carry these numbers.
namespace MachineMenu {

// Key bytes the machine obeys.
inline constexpr char KeyStart = '1';
inline constexpr char KeyMenu = '2';
inline constexpr char KeySetShort = '3';
inline constexpr char KeySetLong = '4';

// Menu entries, in the order the Menu key steps through them.
inline constexpr int32_t ItemStopped = 0;
inline constexpr int32_t ItemAutoFill = 1;
inline constexpr int32_t ItemWeight = 2;
inline constexpr int32_t ItemTare = 3;
inline constexpr int32_t ItemLimitMinus1000 = 4; // 4 to 11 change the limit, see Entries
inline constexpr int32_t ItemLimitPlus1 = 11;
inline constexpr int32_t ItemSaveLimit = 12;
inline constexpr int32_t ItemLoadLimit = 13;
inline constexpr int32_t ItemResetMemory = 14;
inline constexpr int32_t ItemCalibrate = 15;
inline constexpr int32_t ItemCount = 16;

struct Entry
{
    std::string_view Text; // first display line; the weight unit follows on entries 4 to 11
    int32_t LimitStep;     // how a Set press on the entry changes WeightLimit
};

inline constexpr std::array<Entry, ItemCount> Entries{{
    {">Stopped", 0},
    {">AUTOFILL", 0},
    {">Weight", 0},
    {">Tare / Untare", 0},
    {">Change -1000", -1000},
    {">Change -100", -100},
    {">Change -10", -10},
    {">Change -1", -1},
    {">Change +1000", 1000},
    {">Change +100", 100},
    {">Change +10", 10},
    {">Change +1", 1},
    {">Save cur. lim.", 0},
    {">Load saved lim.", 0},
    {">RESET memory", 0},
    {">Calibrate scale", 0},
}};

// Screens reached with Set. The entry itself, before any Set, is screen 0.
inline constexpr int32_t ScreenEntry = 0;
inline constexpr int32_t ScreenStoppedNotAllowed = 1;
inline constexpr int32_t ScreenAutoFill = 2; // fill prompt, and the finished fill
inline constexpr int32_t ScreenFilling = 3;  // fill in progress
inline constexpr int32_t ScreenTare = 4;
inline constexpr int32_t ScreenLimitMinus1000 = 5; // 5 to 12: the limit screens of entries 4 to 11
inline constexpr int32_t ScreenSaved = 13;
inline constexpr int32_t ScreenSavePrompt = 14;
inline constexpr int32_t ScreenLoaded = 15;
inline constexpr int32_t ScreenLoadPrompt = 16;
inline constexpr int32_t ScreenResetDone = 17;
inline constexpr int32_t ScreenResetPrompt = 18;
inline constexpr int32_t ScreenCalibrationUnload = 19; // timed
inline constexpr int32_t ScreenCalibrationRawEmpty = 20;
inline constexpr int32_t ScreenCalibrationChoose = 21; // 21 and 23 alternate while choosing the weight
inline constexpr int32_t ScreenCalibrationSelected = 22;
inline constexpr int32_t ScreenCalibrationChooseNext = 23;
inline constexpr int32_t ScreenCalibrationPlace = 24; // timed
inline constexpr int32_t ScreenCalibrationRawLoaded = 25;
inline constexpr int32_t ScreenCalibrationHoldToSave = 26;
inline constexpr int32_t ScreenCalibrationDone = 27;
inline constexpr int32_t ScreenNotAllowed = 28;
inline constexpr int32_t ScreenCount = 29;

// What each screen is for, in words for people reading the simulator's log.
inline constexpr std::array<std::string_view, ScreenCount> ScreenNames{{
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

// The screens a long press of Set leads to; every other screen is reached by a short press.
inline constexpr std::array<int32_t, 5> SetLongScreens{ScreenSaved, ScreenLoaded, ScreenResetDone,
                                                       ScreenCalibrationSelected, ScreenCalibrationDone};

// Texts for logs; numbers outside the tables give "?".
std::string_view EntryText(int32_t item);
std::string_view ScreenName(int32_t screen);
std::string_view KeyName(char key);

} // namespace MachineMenu
