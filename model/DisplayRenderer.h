#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "model/MachineProtocol.h"
#include "model/StatusRecord.h"

// What the machine's display shows for one decoded record, and what the window must do about it.
enum class PanelColour
{
    Unchanged, // leave the panel's colour as it is
    Red,       // the machine runs or waits for the operator
    Default    // the panel's normal colour
};

struct DisplayDecision
{
    QString Line1;
    QString Line2;
    QString Caption; // text of the mirrored display, lines joined by LF
    PanelColour Colour = PanelColour::Unchanged;
    int32_t SelfCheckMemory = 0; // the new value of the program-wide self-check memory
    bool QueueSetPress = false;  // press Set (short) on the machine; LastKey then becomes SetShort
};

namespace DisplayRenderer {

// Weight minus Tare in 64 bits, so that no pair of 32-bit readings wraps.
int64_t NetWeight(const StatusRecord& record);

// netWeight as a whole percentage of weightLimit, ties rounded to the even neighbour; no value when
// the limit is 0.
std::optional<int64_t> FillPercent(int64_t netWeight, int32_t weightLimit);

// Rebuilds the machine's two display lines from the record and the last inferred key.
DisplayDecision Render(const StatusRecord& record, MachineProtocol::LastKey lastKey, const QString& unitText,
                       int32_t selfCheckMemory, bool showDetails);

} // namespace DisplayRenderer
