#include "model/DisplayRenderer.h"

#include <cmath>
#include <utility>

#include <QLatin1StringView>
#include <QStringView>

#include "model/DecimalText.h"

namespace DisplayRenderer {
namespace {

// The longest line, the progress line of an automatic fill, holds three 11-character numbers, the
// unit and about twenty characters of text.
constexpr qsizetype LineCapacity = 64;

void AppendPiece(QString& text, QStringView piece)
{
    text.append(piece);
}

void AppendPiece(QString& text, int64_t value)
{
    DecimalText::Append(text, value);
}

// Joins texts and numbers with nothing between them.
template <typename... Pieces> QString Concat(const Pieces&... pieces)
{
    QString text;
    text.reserve(LineCapacity);
    (AppendPiece(text, pieces), ...);
    return text;
}

// Menu entries 4 to 11 change the limit by a fixed step; the unit follows the step directly.
QStringView ChangeEntry(int32_t menuItem)
{
    static constexpr QStringView Entries[] = {u">Change -1000", u">Change -100",  u">Change -10",
                                              u">Change -1",    u">Change +1000", u">Change +100",
                                              u">Change +10",   u">Change +1"};
    return Entries[menuItem - 4];
}

bool IsChangeEntry(int32_t menuItem)
{
    return menuItem >= 4 && menuItem <= 11;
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
    if (IsChangeEntry(r.MenuItem)) {
        v.Line1 = Concat(ChangeEntry(r.MenuItem), unit);
        v.Line2 = CurrentLimitLine(r, unit);
        return;
    }
    switch (r.MenuItem) {
    case 0:
        v.Line1 = QStringLiteral(">Stopped");
        break;
    case 1:
        v.Line1 = QStringLiteral(">AUTOFILL");
        v.Line2 = CurrentLimitLine(r, unit);
        break;
    case 2:
        v.Line1 = QStringLiteral(">Weight");
        v.Line2 = WeightLine(r, netWeight, unit);
        break;
    case 3:
        v.Line1 = QStringLiteral(">Tare / Untare");
        v.Line2 = CurrentTareLine(r, unit);
        break;
    case 12:
        v.Line1 = QStringLiteral(">Save cur. lim.");
        v.Line2 = CurrentLimitLine(r, unit);
        break;
    case 13:
        v.Line1 = QStringLiteral(">Load saved lim.");
        v.Line2 = LoadPromptLine(r, unit);
        break;
    case 14:
        v.Line1 = QStringLiteral(">RESET memory");
        v.Line2 = CurrentLimitLine(r, unit);
        break;
    case 15:
        v.Line1 = QStringLiteral(">Calibrate scale");
        break;
    default:
        break;
    }
}

// Progress of an automatic fill; the panel stays red until the machine has stopped it by itself.
void RenderAutoFill(const StatusRecord& r, int64_t netWeight, const QString& unit, View& v)
{
    const bool finished = r.FillStatus == 4;
    v.Line1.reserve(LineCapacity);
    v.Line1.append(u">AUTOFILL [");
    // A limit of 0 gives no percentage; show a placeholder rather than convert an infinite quotient.
    if (const auto percent = FillPercent(netWeight, r.WeightLimit))
        DecimalText::Append(v.Line1, *percent);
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
    if (IsChangeEntry(r.MenuItem)) {
        if (screen == r.MenuItem + 1) {
            v.Line1 = Concat(ChangeEntry(r.MenuItem), unit);
            v.Line2 = CurrentLimitLine(r, unit);
        }
        return;
    }
    switch (r.MenuItem) {
    case 0:
        if (screen == 1) {
            v.Line1 = QStringLiteral(">Stopped");
            v.Line2 = QStringLiteral("Not allowed");
        }
        break;
    case 1:
        if (screen == 2 || r.AutoFill || r.FillStatus == 4)
            RenderAutoFill(r, netWeight, unit, v);
        break;
    case 3:
        if (screen == 4) {
            v.Line1 = QStringLiteral(">Tare / Untare");
            v.Line2 = CurrentTareLine(r, unit);
        }
        break;
    case 12:
        if (screen == 14) {
            v.Line1 = QStringLiteral(">Save cur. lim.");
            v.Line2 = Concat(u"Save ", r.WeightLimit, unit, u" [", r.SavedLimit, u"]?");
        }
        break;
    case 13:
        if (screen == 16) {
            v.Line1 = QStringLiteral(">Load saved lim.");
            v.Line2 = LoadPromptLine(r, unit);
        }
        break;
    case 14:
        if (screen == 18) {
            v.Line1 = QStringLiteral(">Reset memory");
            v.Line2 = QStringLiteral("Hold SET confirm");
        }
        break;
    case 15:
        switch (screen) {
        case 19:
            v.Line1 = QStringLiteral("Step1/4 Unload");
            v.Line2 = QStringLiteral("scale now (10s)");
            v.Colour = PanelColour::Red;
            break;
        case 20:
            v.Line1 = QStringLiteral("Step1/4 RAW DATA");
            v.Line2 = Concat(r.RawValue1, u"/", r.RawValue2);
            v.Colour = PanelColour::Default;
            break;
        case 21:
        case 23:
            v.Line1 = QStringLiteral("Step2/4 Set");
            v.Line2 = Concat(u"weight ", r.CalibrationWeight, unit, u" ?");
            v.Colour = PanelColour::Default;
            break;
        case 24:
            v.Line1 = QStringLiteral("Step3/4 Place");
            v.Line2 = Concat(r.CalibrationWeight, unit, u" now(10s)");
            v.Colour = PanelColour::Red;
            break;
        case 25:
            v.Line1 = QStringLiteral("Step3/4 RAW DATA");
            v.Line2 = Concat(r.RawValue3, u"/", r.RawValue4);
            v.Colour = PanelColour::Default;
            break;
        case 26:
            v.Line1 = QStringLiteral("Step4/4 Hold Set");
            v.Line2 = QStringLiteral("to save");
            v.Colour = PanelColour::Default;
            break;
        default:
            break;
        }
        break;
    default:
        break; // entry 2, the live weighing screen, has no Set screen
    }
}

// Screen 28 is the machine's refusal after a short Set press, whatever entry led there and whatever
// the entry's own view showed. The colour stays as the view left it.
void ApplyRefusalScreen(const StatusRecord& r, View& v)
{
    if (r.ScreenId == 28) {
        v.Line1 = QStringLiteral("Not allowed");
        v.Line2.clear();
    }
}

// A long press of Set has confirmed an action.
void RenderSetLong(const StatusRecord& r, const QString& unit, View& v)
{
    const int32_t screen = r.ScreenId;
    if (r.MenuItem == 12 && screen == 13) {
        v.Line1 = QStringLiteral(">Save cur. lim.");
        v.Line2 = Concat(u"Saved ", r.WeightLimit, unit, u" [", r.SavedLimit, u"]");
    } else if (r.MenuItem == 13 && screen == 15) {
        v.Line1 = QStringLiteral(">Load saved lim.");
        v.Line2 = Concat(u"Loaded ", r.WeightLimit, unit, u" [", r.SavedLimit, u"]");
    } else if (r.MenuItem == 14 && screen == 17) {
        v.Line1 = QStringLiteral(">Reset memory");
        v.Line2 = QStringLiteral("Done !");
    } else if (r.MenuItem == 15 && screen == 22) {
        v.Line1 = QStringLiteral("Step2/4 Selected");
        v.Line2 = Concat(u"weight at ", r.CalibrationWeight, unit);
        // The machine waits for a short Set press to take the chosen reference weight.
        v.QueueSetPress = true;
    } else if (r.MenuItem == 15 && screen == 27) {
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
        DecimalText::Append(caption, r.ContainerNumber);
        caption.append(u"\nDuration : ");
        DecimalText::Append(caption, r.Duration);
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

DisplayDecision Render(const StatusRecord& record, const QString& lastKey, const QString& unitText,
                       int32_t selfCheckMemory, bool showDetails)
{
    const int64_t netWeight = NetWeight(record);
    View view;
    if (lastKey == QLatin1StringView("Start")) {
        RenderStart(record, netWeight, unitText, view);
    } else if (lastKey == QLatin1StringView("Menu")) {
        RenderMenu(record, netWeight, unitText, view);
    } else if (lastKey == QLatin1StringView("SetShort")) {
        RenderSetShort(record, netWeight, unitText, view);
        ApplyRefusalScreen(record, view);
    } else if (lastKey == QLatin1StringView("SetLong")) {
        RenderSetLong(record, unitText, view);
    } else {
        view.Line2 = QStringLiteral("Not allowed"); // no key inferred yet, or one no view knows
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
