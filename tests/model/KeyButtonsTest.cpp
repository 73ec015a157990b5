#include "model/KeyButtons.h"

#include <cstdint>
#include <optional>

#include <QString>

#include <gtest/gtest.h>

#include "tests/model/ModelPrinters.h"

namespace {

struct KeyButtonsCase
{
    const char* Name;
    bool ManualFill;
    int32_t FillStatus;
    bool AutoFill;
    bool Weighing;
    int32_t SelfCheckMemory;
    bool AutoFillAborted;
    // Expected: enabled states of Start, Menu and Set ("-" for each when nothing changes).
    const char* Enabled;
    const char* Caption; // nullptr: the caption stays
    PanelColour Colour;
};

std::optional<KeyButtonStates> States(const char* enabled)
{
    const QString text = QString::fromLatin1(enabled);
    if (text == QLatin1String("---"))
        return std::nullopt;
    return KeyButtonStates{text[0] == u'+', text[1] == u'+', text[2] == u'+'};
}

constexpr auto U = PanelColour::Unchanged;
constexpr auto D = PanelColour::Default;

// clang-format off
const KeyButtonsCase Cases[] = {
    // name                              manual status auto   weigh  check aborted  S M Set  caption   colour
    {"AutomaticFill",                    false, 0,     true,  false, 0,    false,   "+-+", "Abort",  U},
    {"AutomaticFillWhileWeighing",       false, 0,     true,  true,  0,    false,   "+-+", "Abort",  U},
    {"AutomaticFillDuringSelfCheck",     false, 0,     true,  false, 2,    true,    "+-+", "Abort",  U},
    {"Weighing",                         false, 0,     false, true,  0,    false,   "++-", nullptr,  U},
    {"WeighingDuringSelfCheck",          false, 0,     false, true,  3,    true,    "++-", nullptr,  U},
    {"SelfCheck",                        false, 0,     false, false, 1,    false,   "--+", nullptr,  U},
    {"SelfCheckAfterAnAbortedFill",      false, 0,     false, false, 1,    true,    "--+", nullptr,  U},
    {"AbortedFill",                      false, 0,     false, false, 0,    true,    "+++", "Start",  D},
    {"Idle",                             false, 0,     false, false, 0,    false,   "+++", "Start",  U},
    {"IdleWithAFillStatus",              false, 1,     false, false, 0,    false,   "+++", "Start",  U},
    {"ManualFillRunning",                true,  1,     false, false, 0,    false,   "+--", "Stop",   U},
    {"ManualFillRunningWithOtherFlags",  true,  1,     true,  true,  2,    true,    "+--", "Stop",   U},
    {"ManualFillNotRunning",             true,  0,     false, false, 0,    false,   "---", nullptr,  U},
    {"ManualFillOtherStatus",            true,  2,     true,  true,  1,    true,    "---", nullptr,  U},
    {"ManualFillNegativeStatus",         true,  -1,    false, false, 0,    false,   "---", nullptr,  U},
};
// clang-format on

class KeyButtonsRule : public testing::TestWithParam<KeyButtonsCase>
{
};

TEST_P(KeyButtonsRule, DecidesButtonsCaptionAndColour)
{
    const KeyButtonsCase& c = GetParam();
    StatusRecord r;
    r.ManualFill = c.ManualFill;
    r.FillStatus = c.FillStatus;
    r.AutoFill = c.AutoFill;
    r.Weighing = c.Weighing;
    r.AutoFillAborted = c.AutoFillAborted;
    // The self-check stage of the record itself plays no part: the display's memory of it decides.
    r.SelfCheckStage = c.SelfCheckMemory == 0 ? 5 : 0;

    const KeyButtonDecision d = KeyButtons::Decide(r, c.SelfCheckMemory);

    EXPECT_EQ(d.Enabled, States(c.Enabled));
    if (c.Caption)
        EXPECT_EQ(d.StartStopCaption, std::optional<QString>(QString::fromLatin1(c.Caption)));
    else
        EXPECT_EQ(d.StartStopCaption, std::nullopt);
    EXPECT_EQ(d.Colour, c.Colour);
}

INSTANTIATE_TEST_SUITE_P(EveryRule, KeyButtonsRule, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<KeyButtonsCase>& info) { return info.param.Name; });

} // namespace
