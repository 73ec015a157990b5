#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <QStringView>

// The filling machine's vocabulary: its serial line, the key bytes it obeys, its fill states, its menu
// entries and its screens. The logger and the simulated machine both take them from here. FillStatus,
// MenuItem and ScreenId of the status record carry these numbers.
namespace MachineProtocol {

// The machine's serial line: 115200 baud, 8 data bits, no parity, one stop bit, no flow control.
// Parity and stop bits are written as a block serial port's configuration takes them: 'N' for none,
// 0 for one stop bit.
inline constexpr int LineBaud = 115200;
inline constexpr int LineDataBits = 8;
inline constexpr char LineParity = 'N';
inline constexpr int LineStopBits = 0;
inline constexpr bool LineSoftwareFlow = false;
inline constexpr bool LineHardwareFlow = false;

// Key bytes the machine obeys.
inline constexpr char KeyStart = '1';
inline constexpr char KeyMenu = '2';
inline constexpr char KeySetShort = '3';
inline constexpr char KeySetLong = '4';

// The machine's fill states, the codes the status record's FillStatus carries.
enum class FillStatus : int32_t
{
    Stopped = 0,
    Started = 1,
    Filling = 2,
    StoppedManual = 3, // "Stopped [manual]": Start pressed during the fill, or a manual fill cut off
    StoppedAuto = 4    // "Stopped [auto]": an automatic fill reached its limit
};

// The code a record carries for the state.
constexpr int32_t Code(FillStatus status)
{
    return static_cast<int32_t>(status);
}

// The state a FillStatus code stands for; no state for any code outside 0 to 4.
constexpr std::optional<FillStatus> FillStatusOf(int32_t code)
{
    if (code < Code(FillStatus::Stopped) || code > Code(FillStatus::StoppedAuto))
        return std::nullopt;
    return static_cast<FillStatus>(code);
}

// A fill is under way in this state.
constexpr bool IsFillRunning(FillStatus status)
{
    return status == FillStatus::Started || status == FillStatus::Filling;
}

// A fill has ended in this state, and the state says how.
constexpr bool IsFillEnd(FillStatus status)
{
    return status == FillStatus::StoppedManual || status == FillStatus::StoppedAuto;
}

// Menu entries, in the order the Menu key steps through them.
inline constexpr int32_t ItemStopped = 0;
inline constexpr int32_t ItemAutoFill = 1;
inline constexpr int32_t ItemWeight = 2;
inline constexpr int32_t ItemTare = 3;
inline constexpr int32_t ItemLimitMinus1000 = 4; // 4 to 11 change the limit, see Entries
inline constexpr int32_t ItemLimitMinus100 = 5;
inline constexpr int32_t ItemLimitMinus10 = 6;
inline constexpr int32_t ItemLimitMinus1 = 7;
inline constexpr int32_t ItemLimitPlus1000 = 8;
inline constexpr int32_t ItemLimitPlus100 = 9;
inline constexpr int32_t ItemLimitPlus10 = 10;
inline constexpr int32_t ItemLimitPlus1 = 11;
inline constexpr int32_t ItemSaveLimit = 12;
inline constexpr int32_t ItemLoadLimit = 13;
inline constexpr int32_t ItemResetMemory = 14;
inline constexpr int32_t ItemCalibrate = 15;
inline constexpr int32_t ItemCount = 16;

struct Entry
{
    std::string_view Text; // first display line; the weight unit follows on the limit entries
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

// The entries that change the limit by a fixed step.
constexpr bool IsLimitEntry(int32_t item)
{
    return item >= ItemLimitMinus1000 && item <= ItemLimitPlus1;
}

// Screens reached with Set. The entry itself, before any Set, is screen 0.
inline constexpr int32_t ScreenEntry = 0;
inline constexpr int32_t ScreenStoppedNotAllowed = 1;
inline constexpr int32_t ScreenAutoFill = 2; // fill prompt, and the finished fill
inline constexpr int32_t ScreenFilling = 3;  // fill in progress
inline constexpr int32_t ScreenTare = 4;
inline constexpr int32_t ScreenLimitMinus1000 = 5; // 5 to 12: the screens of the limit entries
inline constexpr int32_t ScreenLimitMinus100 = 6;
inline constexpr int32_t ScreenLimitMinus10 = 7;
inline constexpr int32_t ScreenLimitMinus1 = 8;
inline constexpr int32_t ScreenLimitPlus1000 = 9;
inline constexpr int32_t ScreenLimitPlus100 = 10;
inline constexpr int32_t ScreenLimitPlus10 = 11;
inline constexpr int32_t ScreenLimitPlus1 = 12;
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

// The screen a Set short press on a limit entry leads to.
constexpr int32_t LimitScreen(int32_t item)
{
    return item - ItemLimitMinus1000 + ScreenLimitMinus1000;
}

// The screens a long press of Set leads to; every other screen is reached by a short press.
inline constexpr std::array<int32_t, 5> SetLongScreens{ScreenSaved, ScreenLoaded, ScreenResetDone,
                                                       ScreenCalibrationSelected, ScreenCalibrationDone};

constexpr bool IsSetLongScreen(int32_t screen)
{
    return std::find(SetLongScreens.begin(), SetLongScreens.end(), screen) != SetLongScreens.end();
}

// The key the logger infers from the change between two records; None until one is inferred.
enum class LastKey
{
    None,
    Start,
    Menu,
    SetShort,
    SetLong
};

inline constexpr std::array<LastKey, 5> LastKeys{LastKey::None, LastKey::Start, LastKey::Menu,
                                                 LastKey::SetShort, LastKey::SetLong};

// The key's name for logs and tests: "", "Start", "Menu", "SetShort" or "SetLong".
constexpr QStringView Name(LastKey key)
{
    switch (key) {
    case LastKey::None:
        break;
    case LastKey::Start:
        return u"Start";
    case LastKey::Menu:
        return u"Menu";
    case LastKey::SetShort:
        return u"SetShort";
    case LastKey::SetLong:
        return u"SetLong";
    }
    return u"";
}

// The key with exactly this name; no key for any other text.
std::optional<LastKey> LastKeyFromName(QStringView name);

} // namespace MachineProtocol
