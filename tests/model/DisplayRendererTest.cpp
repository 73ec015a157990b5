/*
 * Checks how a status record, the last key, a unit, a remembered self-check stage and a details
 * flag turn into a display decision: two lines, a caption, a colour, the stage to remember and
 * whether to queue a Set press. Tests usually start from one sample record, override the codes
 * under study and compare the result with literal text. The key picks the view, and the menu,
 * screen, run or fill codes then pick the row within it. A self-check message is laid over that
 * view and replaces only its lines. The remembered stage is passed in and handed back, so a
 * sequence of records works only if the caller feeds each result into the next call.
 */
#include "model/DisplayRenderer.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <QLocale>
#include <QString>

#include <gtest/gtest.h>

#include "tests/model/ModelPrinters.h"

namespace {

using MachineProtocol::LastKey;

// Both units are named objects because Render takes one as its default argument and the menu table
// holds references to them.
const QString Gr = QStringLiteral("gr");
const QString Dg = QStringLiteral("dg");

// A filled container of 1250 gr with a tare of 250, and distinct values in every other field a view prints.
StatusRecord SampleRecord()
{
    // The numbers give round results: net weight 1250 - 250 = 1000, which is 50% of the limit
    // 2000. The three limits 2000, 1800 and 1500 differ, so a line that prints the wrong one
    // fails. The menu, screen, run, fill and self-check codes keep the defaults of StatusRecord.
    // Tests of the ordinary views rely on a default self-check stage of 0, since another stage
    // would cover their lines.
    StatusRecord r;
    r.ContainerNumber = 7;
    r.Weight = 1250;
    r.Tare = 250;
    r.WeightLimit = 2000;
    r.Duration = 35;
    r.SavedLimit = 1800;
    r.LoadableLimit = 1500;
    r.RawValue1 = 101;
    r.RawValue2 = 102;
    r.RawValue3 = 303;
    r.RawValue4 = 304;
    r.CalibrationWeight = 500;
    return r;
}

// The defaults leave a test to name only what it varies. A memory of 0 means that no self-check is
// waiting for its closing message, so with stage 0 the key's own view shows through.
DisplayDecision Render(const StatusRecord& r, LastKey lastKey, const QString& unit = Gr, int32_t memory = 0,
                       bool details = false)
{
    return DisplayRenderer::Render(r, lastKey, unit, memory, details);
}

// Usable only for decisions rendered without details: the caption must be exactly the two lines
// joined by one LF. Captions with details are compared as whole strings instead.
void ExpectLines(const DisplayDecision& d, const char* line1, const char* line2)
{
    EXPECT_EQ(d.Line1, QString::fromUtf8(line1));
    EXPECT_EQ(d.Line2, QString::fromUtf8(line2));
    EXPECT_EQ(d.Caption, d.Line1 + u'\n' + d.Line2);
}

// ---- The view after a Start ----

TEST(DisplayRendererStart, RunStateChoosesLineOneAndColour)
{
    struct Case
    {
        int32_t RunState;
        bool Aborted;
        const char* Line1;
        PanelColour Colour;
    };
    // clang-format off
    const Case cases[] = {
        {0, false, ">Stopped", PanelColour::Default},
        {0, true, ">Aborted", PanelColour::Default},
        {1, false, ">STARTED", PanelColour::Red},
        {1, true, ">STARTED", PanelColour::Red},
        {2, false, "", PanelColour::Unchanged},
        {-1, true, "", PanelColour::Unchanged},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "RunState " << c.RunState << " aborted " << c.Aborted);
        StatusRecord r = SampleRecord();
        r.RunState = c.RunState;
        r.AutoFillAborted = c.Aborted;
        // Menu and screen are not consulted by this view, not even the refusal screen.
        r.MenuItem = 15;
        r.ScreenId = 28;
        const DisplayDecision d = Render(r, LastKey::Start);
        ExpectLines(d, c.Line1, "1250/1000tar gr");
        EXPECT_EQ(d.Colour, c.Colour);
        EXPECT_FALSE(d.QueueSetPress);
        // With stage 0 and nothing remembered, the memory comes back as 0.
        EXPECT_EQ(d.SelfCheckMemory, 0);
    }
}

// ---- The view after a Menu press ----

TEST(DisplayRendererMenu, EveryMenuEntry)
{
    struct Case
    {
        int32_t MenuItem;
        // The unit varies between rows to prove that it is taken from the argument: entry 11 must
        // print "+1dg" and "2000dg", not a fixed "gr".
        const QString& Unit;
        const char* Line1;
        const char* Line2;
    };
    // Entries 4 to 7 lower the limit by 1000, 100, 10 and 1, and entries 8 to 11 raise it by the
    // same steps. Entry 13 prints the loadable limit first and the saved one in brackets. Codes 16
    // and -1 lie just outside the menu and give two empty lines.
    const Case cases[] = {
        {0, Gr, ">Stopped", ""},
        {1, Gr, ">AUTOFILL", "Cur. limit 2000gr"},
        {2, Gr, ">Weight", "1250/1000tar gr"},
        {3, Gr, ">Tare / Untare", "Cur. tare 250gr"},
        {4, Gr, ">Change -1000gr", "Cur. limit 2000gr"},
        {5, Gr, ">Change -100gr", "Cur. limit 2000gr"},
        {6, Gr, ">Change -10gr", "Cur. limit 2000gr"},
        {7, Gr, ">Change -1gr", "Cur. limit 2000gr"},
        {8, Gr, ">Change +1000gr", "Cur. limit 2000gr"},
        {9, Gr, ">Change +100gr", "Cur. limit 2000gr"},
        {10, Gr, ">Change +10gr", "Cur. limit 2000gr"},
        {11, Dg, ">Change +1dg", "Cur. limit 2000dg"},
        {12, Gr, ">Save cur. lim.", "Cur. limit 2000gr"},
        {13, Dg, ">Load saved lim.", "Load 1500dg [1800]?"},
        {14, Gr, ">RESET memory", "Cur. limit 2000gr"},
        {15, Gr, ">Calibrate scale", ""},
        {16, Gr, "", ""},
        {-1, Gr, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "MenuItem " << c.MenuItem);
        StatusRecord r = SampleRecord();
        r.MenuItem = c.MenuItem;
        r.ScreenId = 28; // the refusal screen only matters after a short Set press
        // A running machine and a running fill would colour the Start view and the fill row red.
        // The Menu view must ignore both, hence the unchanged colour expected for every entry.
        r.RunState = 1;
        r.AutoFill = true;
        const DisplayDecision d = Render(r, LastKey::Menu, c.Unit);
        ExpectLines(d, c.Line1, c.Line2);
        EXPECT_EQ(d.Colour, PanelColour::Unchanged);
        EXPECT_FALSE(d.QueueSetPress);
    }
}

// ---- The view after a short Set press, and the refusal screen 28 after it ----

struct SetShortCase
{
    // One row of the short-press tables. Menu entry and screen normally select the text together;
    // the two fill fields matter only for menu entry 1, which can also be selected through them.
    int32_t MenuItem;
    int32_t ScreenId;
    bool AutoFill;
    int32_t FillStatus;
    const char* Line1;
    const char* Line2;
    PanelColour Colour;
};

// Shared by all the short-press tables. No row has a field for a queued press because none may
// cause one; that belongs to a long press on screen 22.
void CheckSetShort(const SetShortCase& c)
{
    SCOPED_TRACE(testing::Message() << "MenuItem " << c.MenuItem << " ScreenId " << c.ScreenId << " AutoFill "
                                    << c.AutoFill << " FillStatus " << c.FillStatus);
    StatusRecord r = SampleRecord();
    r.MenuItem = c.MenuItem;
    r.ScreenId = c.ScreenId;
    r.AutoFill = c.AutoFill;
    r.FillStatus = c.FillStatus;
    const DisplayDecision d = Render(r, LastKey::SetShort);
    ExpectLines(d, c.Line1, c.Line2);
    EXPECT_EQ(d.Colour, c.Colour);
    EXPECT_FALSE(d.QueueSetPress);
}

TEST(DisplayRendererSetShort, EveryScreenOfTheMenuEntries)
{
    // One-letter names keep the table rows below on one line each.
    constexpr auto U = PanelColour::Unchanged;
    constexpr auto R = PanelColour::Red;
    constexpr auto D = PanelColour::Default;
    // Up to entry 11 the expected screen is the entry plus 1, for example entry 4 with screen 5.
    // From entry 12 on the numbers drift apart, because the screens of long presses (13, 15, 17,
    // 22 and 27) lie in between. Screens 21 and 23, on either side of 22, show the same weight
    // question. Red marks the two steps that give the user 10 seconds to act.
    const SetShortCase cases[] = {
        {0, 1, false, 0, ">Stopped", "Not allowed", U},
        {3, 4, false, 0, ">Tare / Untare", "Cur. tare 250gr", U},
        {4, 5, false, 0, ">Change -1000gr", "Cur. limit 2000gr", U},
        {5, 6, false, 0, ">Change -100gr", "Cur. limit 2000gr", U},
        {6, 7, false, 0, ">Change -10gr", "Cur. limit 2000gr", U},
        {7, 8, false, 0, ">Change -1gr", "Cur. limit 2000gr", U},
        {8, 9, false, 0, ">Change +1000gr", "Cur. limit 2000gr", U},
        {9, 10, false, 0, ">Change +100gr", "Cur. limit 2000gr", U},
        {10, 11, false, 0, ">Change +10gr", "Cur. limit 2000gr", U},
        {11, 12, false, 0, ">Change +1gr", "Cur. limit 2000gr", U},
        {12, 14, false, 0, ">Save cur. lim.", "Save 2000gr [1800]?", U},
        {13, 16, false, 0, ">Load saved lim.", "Load 1500gr [1800]?", U},
        {14, 18, false, 0, ">Reset memory", "Hold SET confirm", U},
        {15, 19, false, 0, "Step1/4 Unload", "scale now (10s)", R},
        {15, 20, false, 0, "Step1/4 RAW DATA", "101/102", D},
        {15, 21, false, 0, "Step2/4 Set", "weight 500gr ?", D},
        {15, 23, false, 0, "Step2/4 Set", "weight 500gr ?", D},
        {15, 24, false, 0, "Step3/4 Place", "500gr now(10s)", R},
        {15, 25, false, 0, "Step3/4 RAW DATA", "303/304", D},
        {15, 26, false, 0, "Step4/4 Hold Set", "to save", D},
    };
    for (const SetShortCase& c : cases)
        CheckSetShort(c);
}

TEST(DisplayRendererSetShort, AutomaticFillProgress)
{
    constexpr auto U = PanelColour::Unchanged;
    constexpr auto R = PanelColour::Red;
    constexpr auto D = PanelColour::Default;
    // Any one of three conditions selects the fill row: screen 2, the AutoFill flag, or fill
    // status 4. Status 4 also adds "Finished" and the default colour, and it wins over the other
    // two, as the row with screen 2, the flag and status 4 together shows. The percentage is 1000
    // net of 2000, so 50.
    const SetShortCase cases[] = {
        // The screen of the fill, the running fill, the automatic stop.
        {1, 2, false, 0, ">AUTOFILL [50%]", "1250 [1000] tar / 2000 gr", R},
        {1, 3, true, 2, ">AUTOFILL [50%]", "1250 [1000] tar / 2000 gr", R},
        {1, 3, false, 4, ">AUTOFILL [50%]", "1250 [1000] tar / 2000 gr Finished", D},
        {1, 2, true, 4, ">AUTOFILL [50%]", "1250 [1000] tar / 2000 gr Finished", D},
        // None of the three conditions holds.
        {1, 7, false, 0, "", "", U},
        {1, 3, false, 3, "", "", U},
    };
    for (const SetShortCase& c : cases)
        CheckSetShort(c);
}

// A pair without a row empties both lines and leaves the colour alone, instead of keeping the
// previous text. In the last row the fill flags are set and the screen is the entry plus 1, yet
// entry 16 still shows nothing: the flags count only for menu entry 1.
TEST(DisplayRendererSetShort, ScreensWithoutARow)
{
    constexpr auto U = PanelColour::Unchanged;
    // clang-format off
    const SetShortCase cases[] = {
        {0, 2, false, 0, "", "", U},
        {2, 3, false, 0, "", "", U},  // live weighing has no Set screen
        {3, 5, false, 0, "", "", U},
        {4, 4, false, 0, "", "", U},  // a change entry needs the screen right after it
        {11, 11, false, 0, "", "", U},
        {12, 13, false, 0, "", "", U}, // screens of a long press
        {13, 15, false, 0, "", "", U},
        {14, 17, false, 0, "", "", U},
        {15, 22, false, 0, "", "", U},
        {15, 27, false, 0, "", "", U},
        {16, 17, true, 4, "", "", U},
    };
    // clang-format on
    for (const SetShortCase& c : cases)
        CheckSetShort(c);
}

TEST(DisplayRendererSetShort, ScreenTwentyEightRefusesWhateverTheRow)
{
    constexpr auto U = PanelColour::Unchanged;
    constexpr auto R = PanelColour::Red;
    constexpr auto D = PanelColour::Default;
    const SetShortCase cases[] = {
        {0, 28, false, 0, "Not allowed", "", U},
        {2, 28, false, 0, "Not allowed", "", U},
        {15, 28, false, 0, "Not allowed", "", U},
        // The limit-changing entries, whose own row looks for screen entry + 1.
        {4, 28, false, 0, "Not allowed", "", U},
        {7, 28, false, 0, "Not allowed", "", U},
        {11, 28, false, 0, "Not allowed", "", U},
        // The fill row still holds through its flags and keeps its colour; only the lines are replaced.
        {1, 28, true, 2, "Not allowed", "", R},
        {1, 28, false, 4, "Not allowed", "", D},
    };
    for (const SetShortCase& c : cases)
        CheckSetShort(c);
}

TEST(DisplayRendererSetShort, ScreenTwentyEightOnlyAfterAShortPress)
{
    StatusRecord r = SampleRecord();
    r.MenuItem = 3;
    r.ScreenId = 28;
    // The Menu view goes by the menu entry alone, so screen 28 changes nothing.
    ExpectLines(Render(r, LastKey::Menu), ">Tare / Untare", "Cur. tare 250gr");
    r.MenuItem = 12;
    // After a long press entry 12 has a row for screen 13 only, so 28 counts as an unknown code
    // and gives empty lines, not the refusal.
    ExpectLines(Render(r, LastKey::SetLong), "", "");
    r.RunState = 1;
    // The Start view reads the run state and ignores both the entry and the screen.
    ExpectLines(Render(r, LastKey::Start), ">STARTED", "1250/1000tar gr");
}

// ---- The view after a long Set press ----

TEST(DisplayRendererSetLong, ConfirmedActions)
{
    struct Case
    {
        int32_t MenuItem;
        int32_t ScreenId;
        const char* Line1;
        const char* Line2;
        // True for one row only, entry 15 on screen 22, where calibration moves on through a
        // further Set press.
        bool QueueSetPress;
    };
    // The "Loaded" line prints the current limit 2000, not the loadable 1500 that the question
    // before it offered. Among the codes of no row, entry 12 with screen 15 and entry 15 with
    // screen 13 are each valid on one side only, so both codes must match.
    const Case cases[] = {
        {12, 13, ">Save cur. lim.", "Saved 2000gr [1800]", false},
        {13, 15, ">Load saved lim.", "Loaded 2000gr [1800]", false},
        {14, 17, ">Reset memory", "Done !", false},
        {15, 22, "Step2/4 Selected", "weight at 500gr", true},
        {15, 27, "Step4/4 Finished", "Calibration DONE", false},
        // Codes of no row.
        {12, 15, "", "", false},
        {15, 13, "", "", false},
        {15, 21, "", "", false},
        {1, 2, "", "", false},
        {16, 22, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "MenuItem " << c.MenuItem << " ScreenId " << c.ScreenId);
        StatusRecord r = SampleRecord();
        r.MenuItem = c.MenuItem;
        r.ScreenId = c.ScreenId;
        // Set so that entry 1 with screen 2 would show the fill row after a short press; after a
        // long press it must stay empty.
        r.AutoFill = true;
        const DisplayDecision d = Render(r, LastKey::SetLong);
        ExpectLines(d, c.Line1, c.Line2);
        EXPECT_EQ(d.Colour, PanelColour::Unchanged);
        EXPECT_EQ(d.QueueSetPress, c.QueueSetPress);
    }
}

TEST(DisplayRendererSetLong, SetPressIsQueuedOncePerArrival)
{
    StatusRecord r = SampleRecord();
    r.MenuItem = 15;
    r.ScreenId = 22;
    // Kept in a variable because the test plays the caller, which changes the key between two
    // records.
    LastKey lastKey = LastKey::SetLong;

    const DisplayDecision first = DisplayRenderer::Render(r, lastKey, Gr, 0, false);
    EXPECT_TRUE(first.QueueSetPress);
    ExpectLines(first, "Step2/4 Selected", "weight at 500gr");

    // The caller then marks the press as a short one; the same codes on the next record show table
    // C, which has no row for screen 22.
    lastKey = LastKey::SetShort;
    // The record is the same as before, so only the changed key stops a second request. A caller
    // that kept SetLong would get a queued press for every record that arrives with screen 22.
    const DisplayDecision second = DisplayRenderer::Render(r, lastKey, Gr, 0, false);
    EXPECT_FALSE(second.QueueSetPress);
    ExpectLines(second, "", "");
}

TEST(DisplayRendererSetLong, SetPressIsQueuedUnderTheSelfCheckMessage)
{
    StatusRecord r = SampleRecord();
    r.MenuItem = 15;
    r.ScreenId = 22;
    // The overlay may replace the lines but not the request underneath. If it dropped the request,
    // a self-check starting on this record would lose the Set press.
    r.SelfCheckStage = 1;
    const DisplayDecision d = Render(r, LastKey::SetLong);
    EXPECT_TRUE(d.QueueSetPress);
    ExpectLines(d, ">Self checking", "Unload & hit SET");
}

// ---- No key inferred yet ----

TEST(DisplayRendererNoKey, ShowsNotAllowed)
{
    // Codes that every key's view would show something for.
    StatusRecord r = SampleRecord();
    // With these codes the Start view would show ">STARTED" in red, the Menu view ">AUTOFILL" and
    // the short-press view the fill progress.
    r.RunState = 1;
    r.MenuItem = 1;
    r.ScreenId = 2;
    const DisplayDecision d = Render(r, LastKey::None);
    ExpectLines(d, "", "Not allowed");
    EXPECT_EQ(d.Colour, PanelColour::Unchanged);
    EXPECT_FALSE(d.QueueSetPress);
}

// ---- Self-check overlay ----

struct SelfCheckStep
{
    // One record of a sequence: the stage it reports, the lines it must show and the stage that
    // must be remembered after it.
    int32_t Stage;
    const char* Line1;
    const char* Line2;
    int32_t MemoryAfter;
};

// Feeds the memory of each call into the next, as the refresh cycle does.
void RunSelfCheck(const std::vector<SelfCheckStep>& steps, int32_t memory = 0)
{
    // The same record serves the whole sequence, so only the stage and the remembered value differ
    // between steps. Pass a non-zero memory to begin as if an earlier stage had already been seen.
    StatusRecord r = SampleRecord();
    r.MenuItem = 3; // the normal view shows the tare entry
    int index = 0;
    for (const SelfCheckStep& step : steps) {
        SCOPED_TRACE(testing::Message() << "record " << index++ << " stage " << step.Stage);
        r.SelfCheckStage = step.Stage;
        const DisplayDecision d = Render(r, LastKey::Menu, Gr, memory);
        ExpectLines(d, step.Line1, step.Line2);
        EXPECT_EQ(d.SelfCheckMemory, step.MemoryAfter);
        // A record with stage 0 does not tell whether a check has just ended; only the value
        // carried over from the previous call does.
        memory = d.SelfCheckMemory;
    }
}

TEST(DisplayRendererSelfCheck, StageTwoThreeTimesThenOver)
{
    // Repeated records of stage 2 leave the memory at 2. The first stage 0 then finds that 2,
    // shows the closing message and clears the memory, so the next stage 0 falls through to the
    // tare entry. The closing message is thus shown for one record only.
    RunSelfCheck({
        {2, ">Self checking", "Unload & hit SET", 2},
        {2, ">Self checking", "Unload & hit SET", 2},
        {2, ">Self checking", "Unload & hit SET", 2},
        {0, ">AUTOFILL Hit", "SET to proceed", 0},
        {0, ">Tare / Untare", "Cur. tare 250gr", 0},
    });
}

TEST(DisplayRendererSelfCheck, UnknownStageIsRememberedButNeverClosed)
{
    // Stage 5 has no closing message, so stage 0 shows the normal view and the 5 stays in memory,
    // record after record. The next real stage overwrites it: after 1, stage 0 closes with "ready
    // to work" and the memory returns to 0.
    RunSelfCheck({
        {5, ">Self checking", "Unload & hit SET", 5},
        {0, ">Tare / Untare", "Cur. tare 250gr", 5},
        {0, ">Tare / Untare", "Cur. tare 250gr", 5},
        {1, ">Self checking", "Unload & hit SET", 1},
        {0, ">Stopped", "ready to work", 0},
        {0, ">Tare / Untare", "Cur. tare 250gr", 0},
    });
}

TEST(DisplayRendererSelfCheck, LastStageChoosesTheClosingMessage)
{
    // Stages 1, 2 and 3 each have a closing message of their own; the one for 2 is covered by the
    // sequence test above.
    RunSelfCheck({{1, ">Self checking", "Unload & hit SET", 1}, {0, ">Stopped", "ready to work", 0}});
    RunSelfCheck({{3, ">Self checking", "Unload & hit SET", 3}, {0, ">Weight", "resume weighting", 0}});
    // A negative stage also counts as a running check. It replaces the remembered 2, so the
    // message for stage 2 is lost, and having none of its own, -1 stays in memory.
    RunSelfCheck({{2, ">Self checking", "Unload & hit SET", 2},
                  {-1, ">Self checking", "Unload & hit SET", -1},
                  {0, ">Tare / Untare", "Cur. tare 250gr", -1}});
    // A remembered value from before is replaced by the new stage.
    RunSelfCheck({{3, ">Self checking", "Unload & hit SET", 3}, {0, ">Weight", "resume weighting", 0}}, 4);
}

TEST(DisplayRendererSelfCheck, OverlayKeepsTheColourOfTheView)
{
    StatusRecord r = SampleRecord();
    // Run state 1 makes the Start view red, which lets the test tell a kept colour from one reset
    // by the overlay.
    r.RunState = 1;
    r.SelfCheckStage = 2;
    DisplayDecision d = Render(r, LastKey::Start);
    ExpectLines(d, ">Self checking", "Unload & hit SET");
    EXPECT_EQ(d.Colour, PanelColour::Red);

    r.SelfCheckStage = 0;
    // Stage 0 with a remembered 2 gives the closing message, which must keep the colour of the
    // view just as the running check does.
    d = Render(r, LastKey::Start, Gr, 2);
    ExpectLines(d, ">AUTOFILL Hit", "SET to proceed");
    EXPECT_EQ(d.Colour, PanelColour::Red);

    // Also before any key was inferred.
    r.SelfCheckStage = 1;
    // The overlay also replaces the "Not allowed" that a missing key would show.
    ExpectLines(Render(r, LastKey::None), ">Self checking", "Unload & hit SET");
}

// ---- Caption ----

TEST(DisplayRendererCaption, LinesAndDetails)
{
    // These fields are the ones that vary; everything else comes from the sample record, including
    // the weights in the first two captions.
    struct Case
    {
        LastKey Key;
        int32_t RunState;
        int32_t MenuItem;
        int32_t SelfCheckStage;
        int64_t ContainerNumber;
        int64_t Duration;
        bool Details;
        const char* Caption;
    };
    // Container number and duration are 64-bit, so both ends of that range must be printed without
    // narrowing.
    constexpr int64_t Min64 = std::numeric_limits<int64_t>::min();
    constexpr int64_t Max64 = std::numeric_limits<int64_t>::max();
    const Case cases[] = {
        {LastKey::Start, 1, 0, 0, 7, 35, false, ">STARTED\n1250/1000tar gr"},
        {LastKey::Start, 1, 0, 0, 7, 35, true, ">STARTED\n1250/1000tar gr\n#Container : 7\nDuration : 35"},
        // Both lines empty: a lone LF, or the details below two empty lines.
        {LastKey::SetShort, 0, 2, 0, 7, 35, false, "\n"},
        {LastKey::SetShort, 0, 2, 0, 7, 35, true, "\n\n#Container : 7\nDuration : 35"},
        {LastKey::Menu, 0, 15, 0, 7, 35, false, ">Calibrate scale\n"},
        {LastKey::None, 0, 0, 0, 7, 35, false, "\nNot allowed"},
        {LastKey::Menu, 0, 0, 1, Min64, Max64, true,
         ">Self checking\nUnload & hit SET\n#Container : -9223372036854775808\n"
         "Duration : 9223372036854775807"},
        {LastKey::Menu, 0, 0, 0, -12, 0, true, ">Stopped\n\n#Container : -12\nDuration : 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "LastKey " << testing::PrintToString(c.Key) << " details " << c.Details);
        StatusRecord r = SampleRecord();
        r.RunState = c.RunState;
        r.MenuItem = c.MenuItem;
        r.SelfCheckStage = c.SelfCheckStage;
        r.ContainerNumber = c.ContainerNumber;
        r.Duration = c.Duration;
        // Compares the whole caption, because ExpectLines would reject one with details. The
        // details follow the two lines after one more LF, also when a self-check message has
        // replaced those lines.
        EXPECT_EQ(Render(r, c.Key, Gr, 0, c.Details).Caption, QString::fromUtf8(c.Caption));
    }
}

TEST(DisplayRendererCaption, NumbersIndependentOfTheLocale)
{
    // The machine's display has no locale: no grouping, no other digits, a plain "-".
    StatusRecord r = SampleRecord();
    r.RunState = 1;
    // Negative numbers of seven digits would reveal both grouping and a localised minus sign. The
    // net weight is -1234567 - 1000000 = -2234567.
    r.Weight = -1234567;
    r.Tare = 1000000;
    r.ContainerNumber = 1234567;
    r.Duration = -1000;
    // A default-constructed QLocale takes the current default, which is kept here to be put back
    // after the loop.
    const QLocale saved;
    for (const QLocale& locale : {QLocale(QLocale::German), QLocale(QLocale::Arabic, QLocale::Egypt),
                                  QLocale(QLocale::Swedish), QLocale(QLocale::Hindi)}) {
        SCOPED_TRACE(locale.name().toStdString());
        // The default locale applies to the whole process, so it would reach any formatting in the
        // renderer that depends on it.
        QLocale::setDefault(locale);
        EXPECT_EQ(
            Render(r, LastKey::Start, Gr, 0, true).Caption,
            QStringLiteral(">STARTED\n-1234567/-2234567tar gr\n#Container : 1234567\nDuration : -1000"));
    }
    // Without this, tests running later in the same process would inherit the Hindi locale. The
    // loop uses EXPECT and not ASSERT, so a mismatch does not return early and skip this line.
    QLocale::setDefault(saved);
}

// ---- Net weight and fill percentage ----

TEST(DisplayRendererNetWeight, ComputedInSixtyFourBits)
{
    struct Case
    {
        // Weight and tare are 32-bit, but their difference can need 33 bits and a sign, hence the
        // 64-bit net value.
        int32_t Weight;
        int32_t Tare;
        int64_t Net;
        const char* StartLine2;
        const char* FillLine2;
    };
    constexpr int32_t Max32 = std::numeric_limits<int32_t>::max();
    constexpr int32_t Min32 = std::numeric_limits<int32_t>::min();
    // The maximum minus -1 is 2147483648, one more than 32 signed bits can hold. The minimum minus
    // the maximum is -4294967295, the lowest difference possible. A subtraction done in 32 bits
    // would overflow in the last three rows.
    const Case cases[] = {
        {1250, 250, 1000, "1250/1000tar gr", "1250 [1000] tar / 2000 gr"},
        {0, 5, -5, "0/-5tar gr", "0 [-5] tar / 2000 gr"},
        {Max32, -1, 2147483648LL, "2147483647/2147483648tar gr", "2147483647 [2147483648] tar / 2000 gr"},
        {Min32, Max32, -4294967295LL, "-2147483648/-4294967295tar gr",
         "-2147483648 [-4294967295] tar / 2000 gr"},
        {Max32, Min32, 4294967295LL, "2147483647/4294967295tar gr", "2147483647 [4294967295] tar / 2000 gr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Weight " << c.Weight << " Tare " << c.Tare);
        StatusRecord r = SampleRecord();
        r.Weight = c.Weight;
        r.Tare = c.Tare;
        EXPECT_EQ(DisplayRenderer::NetWeight(r), c.Net);
        r.RunState = 1;
        EXPECT_EQ(Render(r, LastKey::Start).Line2, QString::fromLatin1(c.StartLine2));
        // The same record is rendered again as the fill row, which formats the net weight in
        // brackets, so both places must use the wide result.
        r.MenuItem = 1;
        r.ScreenId = 2;
        EXPECT_EQ(Render(r, LastKey::SetShort).Line2, QString::fromLatin1(c.FillLine2));
    }
}

TEST(DisplayRendererFillPercent, RoundsTiesToEven)
{
    struct Case
    {
        int64_t Net;
        int32_t Limit;
        int64_t Percent;
    };
    // A tie goes to the even neighbour: 1 of 8 is 12.5 and gives 12, while 27 of 200 is 13.5 and
    // gives 14. Negative ties behave alike, -2.5 giving -2, and two negative operands give a
    // positive percentage. Anything else goes to the nearest whole number, so 2 of 3 gives 67. The
    // large rows need 64 bits for the result as well.
    const Case cases[] = {
        {1000, 2000, 50},
        {1, 8, 12},    // 12.5
        {27, 200, 14}, // 13.5
        {-5, 200, -2}, // -2.5
        {1, 200, 0},   // 0.5
        {3, 200, 2},   // 1.5
        {-1, 200, 0},  // -0.5 gives 0, not "-0"
        {-1, 8, -12},
        {1, -8, -12},
        {-27, -200, 14},
        {1, 3, 33},
        {2, 3, 67},
        {0, 7, 0},
        {2147483648LL, 1, 214748364800LL},
        {-4294967295LL, 1, -429496729500LL},
        {2147483648LL, 2000, 107374182}, // 107374182.4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Net << " of " << c.Limit);
        // The expected number is wrapped in an optional, so a missing value fails the comparison
        // instead of being dereferenced.
        EXPECT_EQ(DisplayRenderer::FillPercent(c.Net, c.Limit), std::optional<int64_t>(c.Percent));
    }
}

TEST(DisplayRendererFillPercent, ShownOnTheFillLine)
{
    struct Case
    {
        int32_t Weight;
        int32_t Tare;
        int32_t Limit;
        const char* Line1;
    };
    constexpr int32_t Max32 = std::numeric_limits<int32_t>::max();
    // The percentage uses the net weight, not the gross: weight 0 with tare 5 is -5 of 200, that
    // is -2.5, shown as -2. A limit of 0 puts two dashes in place of the number.
    const Case cases[] = {
        {1, 0, 8, ">AUTOFILL [12%]"},
        {27, 0, 200, ">AUTOFILL [14%]"},
        {0, 5, 200, ">AUTOFILL [-2%]"},
        {0, 1, 200, ">AUTOFILL [0%]"},
        {Max32, -1, 1, ">AUTOFILL [214748364800%]"},
        // No limit, no percentage; also for a zero or negative net weight.
        {1250, 250, 0, ">AUTOFILL [--%]"},
        {0, 0, 0, ">AUTOFILL [--%]"},
        {0, 5, 0, ">AUTOFILL [--%]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Weight << " - " << c.Tare << " of " << c.Limit);
        StatusRecord r = SampleRecord();
        r.Weight = c.Weight;
        r.Tare = c.Tare;
        r.WeightLimit = c.Limit;
        r.MenuItem = 1;
        // The running fill selects the row here, so the screen code can keep its default.
        r.AutoFill = true;
        EXPECT_EQ(Render(r, LastKey::SetShort).Line1, QString::fromLatin1(c.Line1));
    }
}

TEST(DisplayRendererFillPercent, NoValueWithoutALimit)
{
    // A limit of 0 gives no value for a positive, zero or negative net weight alike, so callers
    // must test the optional before using it.
    EXPECT_EQ(DisplayRenderer::FillPercent(1000, 0), std::nullopt);
    EXPECT_EQ(DisplayRenderer::FillPercent(0, 0), std::nullopt);
    EXPECT_EQ(DisplayRenderer::FillPercent(-4294967295LL, 0), std::nullopt);
}

} // namespace
