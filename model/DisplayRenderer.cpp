#include "model/DisplayRenderer.h"

#include <cmath>
#include <string_view>
#include <utility>

#include <QLatin1StringView>
#include <QStringView>

namespace DisplayRenderer {

using namespace MachineProtocol;

namespace {

// The longest line, the progress line of an automatic fill, holds three 11-character numbers, the
// unit and about twenty characters of text.
constexpr qsizetype LineCapacity = 64;

void AppendPiece(QString& text, QStringView piece)
{
    text.append(piece);
}

void AppendPiece(QString& text, QLatin1StringView piece)
{
    text.append(piece);
}

// Numbers as the machine's display writes them: plain signed decimals, whatever the locale.
void AppendPiece(QString& text, int64_t value)
{
    text.append(QString::number(value));
}

// Joins texts and numbers with nothing between them.
template <typename... Pieces> QString Concat(const Pieces&... pieces)
{
    QString text;
    text.reserve(LineCapacity);
    (AppendPiece(text, pieces), ...);
    return text;
}

// The menu entry's own text, as the machine shows it on line 1; item must be a menu entry.
QLatin1StringView EntryText(int32_t item)
{
    const std::string_view text = Entries[static_cast<size_t>(item)].Text;
    return QLatin1StringView(text.data(), static_cast<qsizetype>(text.size()));
}

// A limit entry's line 1: the entry's text with the unit right after the step.
QString LimitEntryLine(int32_t item, const QString& unit)
{
    return Concat(EntryText(item), unit);
}

// What one view of the display decides before the self-check overlay.
struct View
{
    QString Line1;
    QString Line2;
    PanelColour Colour = PanelColour::Unchanged;
    bool QueueSetPress = false;
};

QString WeightLine(const StatusRecord& r, int64_t netWeight, const QString& unit)
{
    return Concat(r.Weight, u"/", netWeight, u"tar ", unit);
}

QString CurrentLimitLine(const StatusRecord& r, const QString& unit)
{
    return Concat(u"Cur. limit ", r.WeightLimit, unit);
}

QString CurrentTareLine(const StatusRecord& r, const QString& unit)
{
    return Concat(u"Cur. tare ", r.Tare, unit);
}

QString LoadPromptLine(const StatusRecord& r, const QString& unit)
{
    return Concat(u"Load ", r.LoadableLimit, unit, u" [", r.SavedLimit, u"]?");
}

// The run state has just changed.
void RenderStart(const StatusRecord& r, int64_t netWeight, const QString& unit, View& v)
{
    v.Line2 = WeightLine(r, netWeight, unit);
    switch (r.RunState) {
    case 0:
        v.Line1 = r.AutoFillAborted ? QStringLiteral(">Aborted") : QStringLiteral(">Stopped");
        v.Colour = PanelColour::Default;
        break;
    case 1:
        v.Line1 = QStringLiteral(">STARTED");
        v.Colour = PanelColour::Red;
        break;
    default:
        break;
    }
}

// The operator has just moved through the menu: line 1 is the menu entry.
void RenderMenu(const StatusRecord& r, int64_t netWeight, const QString& unit, View& v)
{
    if (IsLimitEntry(r.MenuItem)) {
        v.Line1 = LimitEntryLine(r.MenuItem, unit);
        v.Line2 = CurrentLimitLine(r, unit);
        return;
    }
    switch (r.MenuItem) {
    case ItemStopped:
    case ItemCalibrate:
        v.Line1 = EntryText(r.MenuItem);
        break;
    case ItemAutoFill:
    case ItemSaveLimit:
    case ItemResetMemory:
        v.Line1 = EntryText(r.MenuItem);
        v.Line2 = CurrentLimitLine(r, unit);
        break;
    case ItemWeight:
        v.Line1 = EntryText(r.MenuItem);
        v.Line2 = WeightLine(r, netWeight, unit);
        break;
    case ItemTare:
        v.Line1 = EntryText(r.MenuItem);
        v.Line2 = CurrentTareLine(r, unit);
        break;
    case ItemLoadLimit:
        v.Line1 = EntryText(r.MenuItem);
        v.Line2 = LoadPromptLine(r, unit);
        break;
    default:
        break;
    }
}

// Progress of an automatic fill; the panel stays red until the machine has stopped it by itself.
void RenderAutoFill(const StatusRecord& r, int64_t netWeight, const QString& unit, View& v)
{
    const bool finished = r.FillStatus == Code(FillStatus::StoppedAuto);
    v.Line1.reserve(LineCapacity);
    v.Line1.append(u">AUTOFILL [");
    // A limit of 0 gives no percentage; show a placeholder rather than convert an infinite quotient.
    if (const auto percent = FillPercent(netWeight, r.WeightLimit))
        v.Line1.append(QString::number(*percent));
    else
        v.Line1.append(u"--");
    v.Line1.append(u"%]");
    v.Line2 = Concat(r.Weight, u" [", netWeight, u"] tar / ", r.WeightLimit, u" ", unit);
    if (finished)
        v.Line2.append(u" Finished");
    v.Colour = finished ? PanelColour::Default : PanelColour::Red;
}

// A short press of Set has moved the machine to another screen.
void RenderSetShort(const StatusRecord& r, int64_t netWeight, const QString& unit, View& v)
{
    const int32_t screen = r.ScreenId;
    if (IsLimitEntry(r.MenuItem)) {
        if (screen == LimitScreen(r.MenuItem)) {
            v.Line1 = LimitEntryLine(r.MenuItem, unit);
            v.Line2 = CurrentLimitLine(r, unit);
        }
        return;
    }
    switch (r.MenuItem) {
    case ItemStopped:
        if (screen == ScreenStoppedNotAllowed) {
            v.Line1 = EntryText(ItemStopped);
            v.Line2 = QStringLiteral("Not allowed");
        }
        break;
    case ItemAutoFill:
        if (screen == ScreenAutoFill || r.AutoFill || r.FillStatus == Code(FillStatus::StoppedAuto))
            RenderAutoFill(r, netWeight, unit, v);
        break;
    case ItemTare:
        if (screen == ScreenTare) {
            v.Line1 = EntryText(ItemTare);
            v.Line2 = CurrentTareLine(r, unit);
        }
        break;
    case ItemSaveLimit:
        if (screen == ScreenSavePrompt) {
            v.Line1 = EntryText(ItemSaveLimit);
            v.Line2 = Concat(u"Save ", r.WeightLimit, unit, u" [", r.SavedLimit, u"]?");
        }
        break;
    case ItemLoadLimit:
        if (screen == ScreenLoadPrompt) {
            v.Line1 = EntryText(ItemLoadLimit);
            v.Line2 = LoadPromptLine(r, unit);
        }
        break;
    case ItemResetMemory:
        if (screen == ScreenResetPrompt) {
            v.Line1 = QStringLiteral(">Reset memory");
            v.Line2 = QStringLiteral("Hold SET confirm");
        }
        break;
    case ItemCalibrate:
        switch (screen) {
        case ScreenCalibrationUnload:
            v.Line1 = QStringLiteral("Step1/4 Unload");
            v.Line2 = QStringLiteral("scale now (10s)");
            v.Colour = PanelColour::Red;
            break;
        case ScreenCalibrationRawEmpty:
            v.Line1 = QStringLiteral("Step1/4 RAW DATA");
            v.Line2 = Concat(r.RawValue1, u"/", r.RawValue2);
            v.Colour = PanelColour::Default;
            break;
        case ScreenCalibrationChoose:
        case ScreenCalibrationChooseNext:
            v.Line1 = QStringLiteral("Step2/4 Set");
            v.Line2 = Concat(u"weight ", r.CalibrationWeight, unit, u" ?");
            v.Colour = PanelColour::Default;
            break;
        case ScreenCalibrationPlace:
            v.Line1 = QStringLiteral("Step3/4 Place");
            v.Line2 = Concat(r.CalibrationWeight, unit, u" now(10s)");
            v.Colour = PanelColour::Red;
            break;
        case ScreenCalibrationRawLoaded:
            v.Line1 = QStringLiteral("Step3/4 RAW DATA");
            v.Line2 = Concat(r.RawValue3, u"/", r.RawValue4);
            v.Colour = PanelColour::Default;
            break;
        case ScreenCalibrationHoldToSave:
            v.Line1 = QStringLiteral("Step4/4 Hold Set");
            v.Line2 = QStringLiteral("to save");
            v.Colour = PanelColour::Default;
            break;
        default:
            break;
        }
        break;
    default:
        break; // the weighing entry shows the live weight and has no Set screen
    }
}

// The not-allowed screen is the machine's refusal after a short Set press, whatever entry led there
// and whatever the entry's own view showed. The colour stays as the view left it.
void ApplyRefusalScreen(const StatusRecord& r, View& v)
{
    if (r.ScreenId == ScreenNotAllowed) {
        v.Line1 = QStringLiteral("Not allowed");
        v.Line2.clear();
    }
}

// A long press of Set has confirmed an action.
void RenderSetLong(const StatusRecord& r, const QString& unit, View& v)
{
    const int32_t screen = r.ScreenId;
    if (r.MenuItem == ItemSaveLimit && screen == ScreenSaved) {
        v.Line1 = EntryText(ItemSaveLimit);
        v.Line2 = Concat(u"Saved ", r.WeightLimit, unit, u" [", r.SavedLimit, u"]");
    } else if (r.MenuItem == ItemLoadLimit && screen == ScreenLoaded) {
        v.Line1 = EntryText(ItemLoadLimit);
        v.Line2 = Concat(u"Loaded ", r.WeightLimit, unit, u" [", r.SavedLimit, u"]");
    } else if (r.MenuItem == ItemResetMemory && screen == ScreenResetDone) {
        v.Line1 = QStringLiteral(">Reset memory");
        v.Line2 = QStringLiteral("Done !");
    } else if (r.MenuItem == ItemCalibrate && screen == ScreenCalibrationSelected) {
        v.Line1 = QStringLiteral("Step2/4 Selected");
        v.Line2 = Concat(u"weight at ", r.CalibrationWeight, unit);
        // The machine waits for a short Set press to take the chosen reference weight.
        v.QueueSetPress = true;
    } else if (r.MenuItem == ItemCalibrate && screen == ScreenCalibrationDone) {
        v.Line1 = QStringLiteral("Step4/4 Finished");
        v.Line2 = QStringLiteral("Calibration DONE");
    }
}

// While a self-check runs its message covers every view; the record on which it ends gets a closing
// message chosen by the last stage seen.
void ApplySelfCheck(int32_t selfCheckStage, int32_t& memory, View& v)
{
    if (selfCheckStage != 0) {
        v.Line1 = QStringLiteral(">Self checking");
        v.Line2 = QStringLiteral("Unload & hit SET");
        memory = selfCheckStage;
        return;
    }
    switch (memory) {
    case 1:
        v.Line1 = QStringLiteral(">Stopped");
        v.Line2 = QStringLiteral("ready to work");
        break;
    case 2:
        v.Line1 = QStringLiteral(">AUTOFILL Hit");
        v.Line2 = QStringLiteral("SET to proceed");
        break;
    case 3:
        v.Line1 = QStringLiteral(">Weight");
        v.Line2 = QStringLiteral("resume weighting");
        break;
    default:
        return; // any other remembered stage stays until a new stage replaces it
    }
    memory = 0;
}

QString Caption(const QString& line1, const QString& line2, const StatusRecord& r, bool showDetails)
{
    QString caption;
    caption.reserve(line1.size() + line2.size() + (showDetails ? 72 : 1));
    caption.append(line1);
    caption.append(u'\n');
    caption.append(line2);
    if (showDetails) {
        caption.append(u"\n#Container : ");
        caption.append(QString::number(r.ContainerNumber));
        caption.append(u"\nDuration : ");
        caption.append(QString::number(r.Duration));
    }
    return caption;
}

} // namespace

int64_t NetWeight(const StatusRecord& record)
{
    // The difference of two 32-bit readings needs 33 bits.
    return static_cast<int64_t>(record.Weight) - static_cast<int64_t>(record.Tare);
}

std::optional<int64_t> FillPercent(int64_t netWeight, int32_t weightLimit)
{
    // A limit of 0 gives no percentage: the quotient would be infinite or NaN, and converting it to
    // an integer is undefined.
    if (weightLimit == 0)
        return std::nullopt;
    // |netWeight| < 2^33, so the product and the quotient are exact enough in a double and the
    // rounded result fits in 64 bits.
    const double quotient = static_cast<double>(netWeight * 100) / static_cast<double>(weightLimit);
    // Ties go to the even neighbour (12.5 -> 12, 13.5 -> 14), as under the default rounding mode.
    return static_cast<int64_t>(std::nearbyint(quotient));
}

DisplayDecision Render(const StatusRecord& record, LastKey lastKey, const QString& unitText,
                       int32_t selfCheckMemory, bool showDetails)
{
    const int64_t netWeight = NetWeight(record);
    View view;
    switch (lastKey) {
    case LastKey::Start:
        RenderStart(record, netWeight, unitText, view);
        break;
    case LastKey::Menu:
        RenderMenu(record, netWeight, unitText, view);
        break;
    case LastKey::SetShort:
        RenderSetShort(record, netWeight, unitText, view);
        ApplyRefusalScreen(record, view);
        break;
    case LastKey::SetLong:
        RenderSetLong(record, unitText, view);
        break;
    case LastKey::None:
        view.Line2 = QStringLiteral("Not allowed"); // no key inferred yet
        break;
    }

    int32_t memory = selfCheckMemory;
    ApplySelfCheck(record.SelfCheckStage, memory, view);

    DisplayDecision decision;
    decision.Caption = Caption(view.Line1, view.Line2, record, showDetails);
    decision.Line1 = std::move(view.Line1);
    decision.Line2 = std::move(view.Line2);
    decision.Colour = view.Colour;
    decision.SelfCheckMemory = memory;
    decision.QueueSetPress = view.QueueSetPress;
    return decision;
}

} // namespace DisplayRenderer
