#pragma once

#include <ostream>

#include <QString>

#include "model/DisplayRenderer.h"
#include "model/KeyButtons.h"
#include "model/MachineProtocol.h"

// Readable failure messages for the model's value types.

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(PanelColour colour, std::ostream* os)
{
    switch (colour) {
    case PanelColour::Unchanged:
        *os << "Unchanged";
        break;
    case PanelColour::Red:
        *os << "Red";
        break;
    case PanelColour::Default:
        *os << "Default";
        break;
    }
}

inline void PrintTo(const KeyButtonStates& states, std::ostream* os)
{
    *os << "{Start " << (states.StartStop ? "on" : "off") << ", Menu " << (states.Menu ? "on" : "off")
        << ", Set " << (states.Set ? "on" : "off") << '}';
}

namespace MachineProtocol {

// Found by argument-dependent lookup, so it stays in the key's own namespace.
inline void PrintTo(LastKey key, std::ostream* os)
{
    *os << (key == LastKey::None ? QStringLiteral("None") : Name(key).toString()).toStdString();
}

} // namespace MachineProtocol
