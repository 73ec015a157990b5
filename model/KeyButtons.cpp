#include "model/KeyButtons.h"

#include "model/MachineProtocol.h"

namespace KeyButtons {

KeyButtonDecision Decide(const StatusRecord& r, int32_t selfCheckMemory)
{
    KeyButtonDecision d;
    if (r.ManualFill) {
        if (r.FillStatus == Code(MachineProtocol::FillStatus::Started)) {
            d.StartStopCaption = QStringLiteral("Stop");
            d.Enabled = KeyButtonStates{true, false, false};
        }
        return d;
    }
    if (r.AutoFill) {
        d.StartStopCaption = QStringLiteral("Abort");
        d.Enabled = KeyButtonStates{true, false, true};
    } else if (r.Weighing) {
        d.Enabled = KeyButtonStates{true, true, false};
    } else if (selfCheckMemory != 0) {
        d.Enabled = KeyButtonStates{false, false, true};
    } else {
        d.StartStopCaption = QStringLiteral("Start");
        d.Enabled = KeyButtonStates{true, true, true};
        // An aborted fill leaves the panel red; the keys are back, so is the panel's colour.
        if (r.AutoFillAborted)
            d.Colour = PanelColour::Default;
    }
    return d;
}

} // namespace KeyButtons
