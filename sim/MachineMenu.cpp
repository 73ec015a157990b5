/*
 * Looks up log texts for numeric codes: entries and screens by bounds-checked table index, keys by
 * a switch.
 */
#include "sim/MachineMenu.h"

namespace MachineMenu {

using namespace MachineProtocol;

std::string_view EntryText(int32_t item)
{
    // Tested while still signed, since -1 cast to size_t would index far past the table.
    if (item < 0 || item >= ItemCount)
        return "?";
    return Entries[static_cast<size_t>(item)].Text;
}

std::string_view ScreenName(int32_t screen)
{
    if (screen < 0 || screen >= ScreenCount)
        return "?";
    // Raising ScreenCount without adding a name still compiles and gives an empty text here.
    return ScreenNames[static_cast<size_t>(screen)];
}

std::string_view KeyName(char key)
{
    switch (key) {
    case KeyStart:
        return "Start";
    case KeyMenu:
        return "Menu";
    case KeySetShort:
        return "Set short";
    case KeySetLong:
        return "Set long";
    default:
        return "?";
    }
}

} // namespace MachineMenu
