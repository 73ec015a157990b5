#include "sim/MachineModel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <QByteArrayView>
#include <QString>

#include "link/RecordDecoder.h"
#include "model/MachineProtocol.h"
#include "model/StatusFields.h"
#include "sim/FillDynamics.h"
#include "sim/MachineMenu.h"
#include "tests/model/ModelPrinters.h"

using namespace std::chrono_literals;
using namespace MachineProtocol;
using namespace MachineMenu;

namespace {

constexpr auto RecordPeriod = 100ms; // 10 records per second, the tool's default
constexpr auto TimedStep = MachineModel::CalibrationStepTime + 200ms;

std::string FieldsOf(const StatusRecord& r)
{
    std::string text;
    for (const int64_t value : StatusFields::Values(r))
        text += std::to_string(value) + " ";
    return text;
}

MachineModel::Options Exact(bool selfCheck = false)
{
    MachineModel::Options options;
    options.NoiseAmplitude = 0;
    options.SelfCheck = selfCheck;
    options.ExactFills = true;
    return options;
}

// What the logger knows after one record: the key it inferred and the codes it renders from.
struct View
{
    MachineProtocol::LastKey LastKey;
    StatusRecord Record;
};

// Drives the model the way the tool and the logger do: a record every 100 ms, framed, decoded with
// the logger's own decoder and compared with the model's state. Like the logger, it answers
// screen 22 with a short Set press of its own.
class LoggerRig
{
public:
    explicit LoggerRig(const MachineModel::Options& options = Exact()) : Machine(options) { Receive(); }

    void Press(char key)
    {
        LastPress = Seen.size();
        Machine.Press(key);
        Receive();
    }

    // Each key is pressed and followed by one record period; 'w' waits for a timed calibration step.
    void Keys(std::string_view keys)
    {
        for (const char key : keys) {
            if (key == 'w') {
                Wait(TimedStep);
            } else {
                Press(key);
                Wait(RecordPeriod);
            }
        }
    }

    void Wait(std::chrono::milliseconds duration)
    {
        for (auto left = duration; left > 0ms; left -= RecordPeriod) {
            Machine.Tick(std::min(left, std::chrono::milliseconds(RecordPeriod)));
            Receive();
        }
    }

    const StatusRecord& State() const { return Machine.State(); }
    MachineProtocol::LastKey LastKey() const { return Decoded.LastKey; }
    // The key inferred from the record that followed the last press, before any answer of the rig.
    const View& AfterLastPress() const { return Seen[LastPress]; }
    bool SawView(const std::function<bool(const View&)>& match) const
    {
        return std::any_of(Seen.begin(), Seen.end(), match);
    }

    MachineModel Machine;
    bool AnswerScreen22 = true;
    std::vector<View> Seen;

private:
    void Receive()
    {
        const std::string record = Machine.Record();
        ASSERT_GE(record.size(), 2u);
        EXPECT_EQ(record.substr(record.size() - 2), "\r\n");
        const QByteArrayView line(record.data(), static_cast<qsizetype>(record.size() - 2));
        EXPECT_TRUE(RecordDecoder::IsFramedRecord(line)) << record;
        ASSERT_TRUE(RecordDecoder::DecodeRecord(line, Decoded)) << record;
        EXPECT_TRUE(Decoded.Record == Machine.State())
            << "decoded " << FieldsOf(Decoded.Record) << "\nmodel   " << FieldsOf(Machine.State());
        Seen.push_back({Decoded.LastKey, Decoded.Record});
        if (AnswerScreen22 && Decoded.LastKey == MachineProtocol::LastKey::SetLong &&
            Decoded.Record.MenuItem == ItemCalibrate &&
            Decoded.Record.ScreenId == ScreenCalibrationSelected) {
            Decoded.LastKey = MachineProtocol::LastKey::SetShort;
            Machine.Press(KeySetShort);
            Receive();
        }
    }

    RecordDecoder::State Decoded;
    size_t LastPress = 0;
};

std::string ToEntry(int item)
{
    return std::string(static_cast<size_t>(item), KeyMenu);
}

// The key the logger must infer from the record after a press that changed the machine's state.
LastKey ImpliedKey(char key, const StatusRecord& after)
{
    if (key == KeyStart)
        return LastKey::Start;
    if (key == KeyMenu)
        return LastKey::Menu;
    // The logger always shows the live weight on the weighing entry.
    if (after.MenuItem == ItemWeight && after.SelfCheckStage == 0)
        return LastKey::Menu;
    return IsSetLongScreen(after.ScreenId) ? LastKey::SetLong : LastKey::SetShort;
}

// --- Records -------------------------------------------------------------------------------------

TEST(MachineModel, RecordIsFramedAndCarriesTwentyOneFields)
{
    const MachineModel machine(Exact());
    EXPECT_EQ(machine.Record(), "#0,0,0,1000,0,0,0,0,0,0,0,0,0,0,1000,1000,0,0,0,0,500$\r\n");
    const std::string record = machine.Record();
    EXPECT_EQ(RecordDecoder::SplitFields(QByteArrayView(record.data(), qsizetype(record.size() - 2))).size(),
              size_t(RecordDecoder::FieldCount));
}

TEST(MachineModel, SameSeedGivesTheSameRecordsAndNoiseStaysSmall)
{
    MachineModel::Options noisy = Exact();
    noisy.NoiseAmplitude = 2;
    noisy.Seed = 7;
    MachineModel first(noisy);
    MachineModel second(noisy);
    noisy.Seed = 8;
    MachineModel otherSeed(noisy);
    MachineModel exact(Exact());
    bool seedsDiffer = false;
    // Walk to AUTOFILL and fill once, comparing every record.
    for (MachineModel* m : {&first, &second, &otherSeed, &exact}) {
        m->Press(KeyMenu);
        m->Press(KeyStart);
    }
    for (int i = 0; i < 120; ++i) {
        for (MachineModel* m : {&first, &second, &otherSeed, &exact})
            m->Tick(RecordPeriod);
        EXPECT_EQ(first.Record(), second.Record());
        seedsDiffer = seedsDiffer || first.Record() != otherSeed.Record();
        EXPECT_LE(std::abs(first.State().Weight - exact.State().Weight), 2);
        EXPECT_EQ(first.State().FillStatus, exact.State().FillStatus);
    }
    EXPECT_TRUE(seedsDiffer);
}

// --- Self-check ----------------------------------------------------------------------------------

TEST(MachineModel, SelfCheckGoesRoundItsStagesUntilSet)
{
    LoggerRig rig(Exact(true));
    std::vector<int32_t> stages;
    for (int i = 0; i < 90; ++i) { // nine seconds
        if (stages.empty() || stages.back() != rig.State().SelfCheckStage)
            stages.push_back(rig.State().SelfCheckStage);
        rig.Wait(RecordPeriod);
    }
    EXPECT_EQ(stages, (std::vector<int32_t>{1, 2, 3, 1, 2}));

    // Start and Menu do nothing while the machine checks itself.
    const std::string before = rig.Machine.Record();
    rig.Press(KeyStart);
    rig.Press(KeyMenu);
    EXPECT_EQ(rig.Machine.Record(), before);
}

struct ResumeCase
{
    int32_t Stage;
    std::chrono::milliseconds Wait; // into the self-check, to land in the middle of the stage
    int32_t ResumeItem;
};

void PrintTo(const ResumeCase& c, std::ostream* os)
{
    *os << "stage " << c.Stage << " after " << c.Wait.count() << " ms";
}

class SelfCheckResume : public testing::TestWithParam<ResumeCase>
{
};

TEST_P(SelfCheckResume, SetEndsTheSelfCheckOnTheEntryItsStageNames)
{
    const ResumeCase c = GetParam();
    for (const char key : {KeySetShort, KeySetLong}) {
        LoggerRig rig(Exact(true));
        rig.Wait(c.Wait);
        ASSERT_EQ(rig.State().SelfCheckStage, c.Stage);
        rig.Press(key);
        EXPECT_EQ(rig.State().SelfCheckStage, 0);
        EXPECT_EQ(rig.State().MenuItem, c.ResumeItem);
        EXPECT_EQ(rig.State().ScreenId, ScreenEntry);
        EXPECT_EQ(rig.State().Weighing, c.ResumeItem == ItemWeight);
        // The menu change during the self-check leaves the logger on the entry's menu view.
        EXPECT_EQ(rig.LastKey(), LastKey::Menu);
        rig.Wait(3s);
        EXPECT_EQ(rig.State().SelfCheckStage, 0) << "the self-check does not come back";
        rig.Press(KeyMenu);
        EXPECT_EQ(rig.State().MenuItem, (c.ResumeItem + 1) % ItemCount);
    }
}

INSTANTIATE_TEST_SUITE_P(MachineModel, SelfCheckResume,
                         testing::Values(ResumeCase{1, 7s, ItemStopped}, ResumeCase{2, 3s, ItemAutoFill},
                                         ResumeCase{3, 5s, ItemWeight}),
                         [](const auto& info) { return "Stage" + std::to_string(info.param.Stage); });

// --- Menu and screens ----------------------------------------------------------------------------

TEST(MachineModel, MenuStepsThroughAllEntriesAndWraps)
{
    LoggerRig rig;
    for (int32_t step = 1; step <= ItemCount + 1; ++step) {
        rig.Press(KeyMenu);
        EXPECT_EQ(rig.State().MenuItem, step % ItemCount);
        EXPECT_EQ(rig.State().ScreenId, ScreenEntry);
        EXPECT_EQ(rig.LastKey(), LastKey::Menu);
    }
    EXPECT_EQ(Entries[4].Text, ">Change -1000");
    EXPECT_EQ(Entries[14].Text, ">RESET memory");
}

struct ScreenCase
{
    const char* Name;
    std::string Keys; // from the ready machine on entry 0
    int32_t Item;
    int32_t Screen;
    MachineProtocol::LastKey LastKey;
    bool LoggerAnswersScreen22 = true;
};

void PrintTo(const ScreenCase& c, std::ostream* os)
{
    *os << "keys \"" << c.Keys << "\" to entry " << c.Item << ", screen " << c.Screen;
}

class KeysLeadToScreen : public testing::TestWithParam<ScreenCase>
{
};

TEST_P(KeysLeadToScreen, AndTheLoggerInfersTheKey)
{
    const ScreenCase& c = GetParam();
    LoggerRig rig;
    rig.AnswerScreen22 = c.LoggerAnswersScreen22;
    rig.Keys(c.Keys);
    EXPECT_EQ(rig.State().MenuItem, c.Item);
    EXPECT_EQ(rig.State().ScreenId, c.Screen);
    EXPECT_EQ(rig.LastKey(), c.LastKey);
}

std::vector<ScreenCase> ScreenCases()
{
    std::vector<ScreenCase> cases = {
        {"StoppedNotAllowed", "3", ItemStopped, ScreenStoppedNotAllowed, LastKey::SetShort},
        {"AutoFillPrompt", ToEntry(1) + "3", ItemAutoFill, ScreenAutoFill, LastKey::SetShort},
        {"WeighingRefusesSet", ToEntry(2) + "3", ItemWeight, ScreenNotAllowed, LastKey::Menu},
        {"Tare", ToEntry(3) + "3", ItemTare, ScreenTare, LastKey::SetShort},
        {"SavePrompt", ToEntry(12) + "3", ItemSaveLimit, ScreenSavePrompt, LastKey::SetShort},
        {"Saved", ToEntry(12) + "34", ItemSaveLimit, ScreenSaved, LastKey::SetLong},
        {"SaveAgain", ToEntry(12) + "343", ItemSaveLimit, ScreenSavePrompt, LastKey::SetShort},
        {"LoadPrompt", ToEntry(13) + "3", ItemLoadLimit, ScreenLoadPrompt, LastKey::SetShort},
        {"Loaded", ToEntry(13) + "34", ItemLoadLimit, ScreenLoaded, LastKey::SetLong},
        {"ResetPrompt", ToEntry(14) + "3", ItemResetMemory, ScreenResetPrompt, LastKey::SetShort},
        {"ResetDone", ToEntry(14) + "34", ItemResetMemory, ScreenResetDone, LastKey::SetLong},
        {"CalibrationUnload", ToEntry(15) + "3", ItemCalibrate, ScreenCalibrationUnload, LastKey::SetShort},
        {"CalibrationRawEmpty", ToEntry(15) + "3w", ItemCalibrate, ScreenCalibrationRawEmpty,
         LastKey::SetShort},
        {"CalibrationChoose", ToEntry(15) + "3w3", ItemCalibrate, ScreenCalibrationChoose, LastKey::SetShort},
        {"CalibrationChooseNext", ToEntry(15) + "3w33", ItemCalibrate, ScreenCalibrationChooseNext,
         LastKey::SetShort},
        {"CalibrationChooseAgain", ToEntry(15) + "3w333", ItemCalibrate, ScreenCalibrationChoose,
         LastKey::SetShort},
        {"CalibrationSelected", ToEntry(15) + "3w34", ItemCalibrate, ScreenCalibrationSelected,
         LastKey::SetLong, false},
        {"CalibrationPlaceAfterLoggerAnswer", ToEntry(15) + "3w34", ItemCalibrate, ScreenCalibrationPlace,
         LastKey::SetShort},
        {"CalibrationSelectedFromNext", ToEntry(15) + "3w334", ItemCalibrate, ScreenCalibrationSelected,
         LastKey::SetLong, false},
        {"CalibrationRawLoaded", ToEntry(15) + "3w34w", ItemCalibrate, ScreenCalibrationRawLoaded,
         LastKey::SetShort},
        {"CalibrationHoldToSave", ToEntry(15) + "3w34w3", ItemCalibrate, ScreenCalibrationHoldToSave,
         LastKey::SetShort},
        {"CalibrationDone", ToEntry(15) + "3w34w34", ItemCalibrate, ScreenCalibrationDone, LastKey::SetLong},
        {"CalibrationStartsOver", ToEntry(15) + "3w34w343", ItemCalibrate, ScreenCalibrationUnload,
         LastKey::SetShort},
        {"SetDuringTimedStepRefused", ToEntry(15) + "33", ItemCalibrate, ScreenNotAllowed, LastKey::SetShort},
        {"SetLongOnEntryRefused", ToEntry(5) + "4", 5, ScreenNotAllowed, LastKey::SetShort},
        {"SetLongOnTareRefused", ToEntry(3) + "34", ItemTare, ScreenNotAllowed, LastKey::SetShort},
        {"SetLongOnSaveEntryRefused", ToEntry(12) + "4", ItemSaveLimit, ScreenNotAllowed, LastKey::SetShort},
        {"SetShortAfterRefusalActs", ToEntry(3) + "343", ItemTare, ScreenTare, LastKey::SetShort},
        {"MenuLeavesTheScreen", ToEntry(3) + "32", 4, ScreenEntry, LastKey::Menu},
    };
    for (int32_t item = ItemLimitMinus1000; item <= ItemLimitPlus1; ++item)
        cases.push_back({"", ToEntry(item) + "3", item, item + 1, LastKey::SetShort});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(MachineModel, KeysLeadToScreen, testing::ValuesIn(ScreenCases()),
                         [](const auto& info) {
                             const ScreenCase& c = info.param;
                             return c.Name[0] != '\0' ? std::string(c.Name)
                                                      : "Limit" + std::to_string(c.Item);
                         });

TEST(MachineModel, TareTogglesBetweenTheWeightOnTheScaleAndZero)
{
    LoggerRig rig;
    rig.Keys("1"); // a manual fill puts a container on the scale
    rig.Wait(2s);
    rig.Keys("1" + ToEntry(3));
    const int32_t weight = rig.State().Weight;
    ASSERT_GT(weight, 0);
    rig.Keys("3");
    EXPECT_EQ(rig.State().Tare, weight);
    EXPECT_EQ(rig.State().Weight - rig.State().Tare, 0);
    EXPECT_EQ(rig.LastKey(), LastKey::SetShort);
    rig.Keys("3");
    EXPECT_EQ(rig.State().Tare, 0);
    EXPECT_EQ(rig.State().ScreenId, ScreenTare);
    EXPECT_EQ(rig.LastKey(), LastKey::SetShort);
}

TEST(MachineModel, LimitEntriesChangeTheLimitByTheirStepWithinRange)
{
    for (int32_t item = ItemLimitMinus1000; item <= ItemLimitPlus1; ++item) {
        const int32_t step = Entries[static_cast<size_t>(item)].LimitStep;
        LoggerRig rig;
        rig.Keys(ToEntry(item) + "33");
        EXPECT_EQ(rig.State().WeightLimit, std::clamp(MachineModel::DefaultLimit + 2 * step,
                                                      MachineModel::MinLimit, MachineModel::ScaleCapacity))
            << EntryText(item);
        EXPECT_EQ(rig.State().ScreenId, item + 1);
    }
    LoggerRig rig;
    rig.Keys(ToEntry(8) + std::string(25, KeySetShort));
    EXPECT_EQ(rig.State().WeightLimit, MachineModel::ScaleCapacity);
}

TEST(MachineModel, SaveLoadAndResetActOnlyOnALongPressOnTheirPrompt)
{
    LoggerRig rig;
    rig.Keys(ToEntry(9) + "3"); // limit 1100
    rig.Keys(ToEntry(3) + "3"); // to entry 12, its prompt
    ASSERT_EQ(rig.State().MenuItem, ItemSaveLimit);
    EXPECT_EQ(rig.State().SavedLimit, 1000) << "the prompt alone saves nothing";
    rig.Keys("3");
    EXPECT_EQ(rig.State().SavedLimit, 1000);
    rig.Keys("4");
    EXPECT_EQ(rig.State().SavedLimit, 1100);
    EXPECT_EQ(rig.State().LoadableLimit, 1100);

    rig.Keys(ToEntry(ItemCount - ItemSaveLimit + 7) + "3"); // entry 7: limit 1099
    ASSERT_EQ(rig.State().WeightLimit, 1099);
    rig.Keys(ToEntry(ItemLoadLimit - 7) + "3");
    EXPECT_EQ(rig.State().WeightLimit, 1099);
    rig.Keys("4");
    EXPECT_EQ(rig.State().WeightLimit, 1100);

    rig.Keys("23");
    EXPECT_EQ(rig.State().SavedLimit, 1100);
    rig.Keys("4");
    EXPECT_EQ(rig.State().SavedLimit, MachineModel::DefaultLimit);
    EXPECT_EQ(rig.State().LoadableLimit, MachineModel::DefaultLimit);
    EXPECT_EQ(rig.State().WeightLimit, 1100) << "the current limit is not memory";
}

TEST(MachineModel, CalibrationTakesRawReadingsInItsTimedSteps)
{
    LoggerRig rig;
    rig.Keys(ToEntry(15) + "3");
    rig.Wait(MachineModel::CalibrationStepTime - 300ms);
    EXPECT_EQ(rig.State().ScreenId, ScreenCalibrationUnload);
    EXPECT_EQ(rig.State().RawValue1, 0);
    rig.Wait(300ms);
    EXPECT_EQ(rig.State().ScreenId, ScreenCalibrationRawEmpty);
    EXPECT_EQ(rig.State().RawValue1, int32_t(MachineModel::RawZero));
    EXPECT_EQ(rig.State().RawValue2, int32_t(MachineModel::RawZero));
    EXPECT_EQ(rig.State().Weight, 0) << "the scale was unloaded";

    // Each short press offers the next reference weight.
    std::vector<int32_t> offered;
    for (int i = 0; i < 7; ++i) {
        rig.Keys("3");
        offered.push_back(rig.State().CalibrationWeight);
    }
    EXPECT_EQ(offered, (std::vector<int32_t>{500, 1000, 2000, 5000, 100, 200, 500}));
    rig.Keys("3"); // 1000
    rig.Keys("4");
    EXPECT_EQ(rig.State().ScreenId, ScreenCalibrationPlace) << "the logger's own press follows screen 22";
    EXPECT_TRUE(rig.SawView([](const View& v) {
        return v.LastKey == LastKey::SetLong && v.Record.ScreenId == ScreenCalibrationSelected &&
               v.Record.CalibrationWeight == 1000;
    }));
    rig.Wait(TimedStep);
    EXPECT_EQ(rig.State().ScreenId, ScreenCalibrationRawLoaded);
    EXPECT_EQ(rig.State().RawValue3, int32_t(MachineModel::RawZero + 1000 * MachineModel::RawCountsPerUnit));
    EXPECT_EQ(rig.State().RawValue4, rig.State().RawValue3);
    EXPECT_EQ(rig.State().Weight, 1000);
    rig.Keys("34");
    EXPECT_EQ(rig.State().ScreenId, ScreenCalibrationDone);
    EXPECT_EQ(rig.State().Weight, 1000);
}

TEST(MachineModel, CalibrationWithNoisyReadingsKeepsFillsAtTheirLimit)
{
    MachineModel::Options noisy = Exact();
    noisy.NoiseAmplitude = 2;
    noisy.Seed = 11;
    LoggerRig rig(noisy);
    rig.Keys(ToEntry(15) + "3w" + "3334w34");
    ASSERT_EQ(rig.State().ScreenId, ScreenCalibrationDone);
    EXPECT_NEAR(rig.State().RawValue1, MachineModel::RawZero, 2 * MachineModel::RawCountsPerUnit);
    EXPECT_NEAR(rig.State().RawValue3, MachineModel::RawZero + 2000 * MachineModel::RawCountsPerUnit,
                2 * MachineModel::RawCountsPerUnit);
    EXPECT_NEAR(rig.State().Weight, 2000, 5);
    rig.Keys(ToEntry(2) + "1"); // AUTOFILL
    rig.Wait(15s);
    EXPECT_EQ(rig.State().FillStatus, Code(FillStatus::StoppedAuto));
    EXPECT_NEAR(rig.State().Weight - rig.State().Tare, rig.State().WeightLimit, 2);
}

// --- Fills ---------------------------------------------------------------------------------------

TEST(MachineModel, AutomaticFillRisesToTheLimitAndStops)
{
    LoggerRig rig;
    rig.Keys(ToEntry(ItemAutoFill));
    const size_t started = rig.Seen.size();
    rig.Press(KeyStart);
    const StatusRecord& s = rig.State();
    EXPECT_EQ(s.RunState, 1);
    EXPECT_TRUE(s.AutoFill);
    EXPECT_FALSE(s.ManualFill);
    EXPECT_EQ(s.FillStatus, Code(FillStatus::Started));
    EXPECT_EQ(s.ContainerNumber, 1);
    EXPECT_EQ(s.Weight, int32_t(MachineModel::ContainerMass));
    EXPECT_EQ(rig.LastKey(), LastKey::Start);

    rig.Wait(MachineModel::PumpDelay);
    EXPECT_EQ(s.FillStatus, Code(FillStatus::Filling));
    EXPECT_EQ(s.ScreenId, ScreenFilling);
    EXPECT_EQ(rig.LastKey(), LastKey::SetShort) << "the logger switches to the fill's progress";

    // A steady rise: one second of pumping adds the pump's rate.
    const int32_t before = s.Weight;
    rig.Wait(1s);
    EXPECT_EQ(s.Weight - before, int32_t(MachineModel::FillRatePerSecond));

    rig.Wait(12s);
    // Over every record since the start: the fill status goes 1, 2, 4 and the weight never drops.
    std::vector<int32_t> statuses;
    std::vector<int32_t> weights;
    for (size_t i = started; i < rig.Seen.size(); ++i) {
        const StatusRecord& r = rig.Seen[i].Record;
        if (statuses.empty() || statuses.back() != r.FillStatus)
            statuses.push_back(r.FillStatus);
        weights.push_back(r.Weight);
    }
    EXPECT_EQ(statuses, (std::vector<int32_t>{1, 2, 4}));
    EXPECT_TRUE(std::is_sorted(weights.begin(), weights.end()));
    EXPECT_EQ(s.RunState, 0);
    EXPECT_FALSE(s.AutoFill);
    EXPECT_FALSE(s.AutoFillAborted);
    EXPECT_EQ(s.Weight - s.Tare, s.WeightLimit);
    // Half a second of pump delay, then 850 units at 100 per second.
    EXPECT_EQ(s.Duration, 9);
    EXPECT_EQ(s.ScreenId, ScreenAutoFill);
    EXPECT_EQ(rig.LastKey(), LastKey::SetShort);
    // The logger saw the stop first, then the finished fill.
    EXPECT_TRUE(rig.SawView([](const View& v) {
        return v.LastKey == LastKey::Start && v.Record.RunState == 0 && v.Record.FillStatus == 4;
    }));

    // The next fill is the next container.
    rig.Press(KeyStart);
    EXPECT_EQ(s.ContainerNumber, 2);
    EXPECT_EQ(s.Duration, 0);
    EXPECT_EQ(s.Weight, int32_t(MachineModel::ContainerMass));
}

TEST(MachineModel, AutomaticFillStopsAtTheLimitOfTheTaredWeight)
{
    LoggerRig rig;
    rig.Keys(ToEntry(9) + "33"); // limit 1200
    rig.Keys(ToEntry(ItemCount - 9 + ItemAutoFill) + "1");
    rig.Wait(15s);
    ASSERT_EQ(rig.State().Weight, 1200);
    rig.Keys(ToEntry(2) + "3"); // tare the full container
    ASSERT_EQ(rig.State().Tare, 1200);
    rig.Keys(ToEntry(ItemCount - 2) + "1");
    EXPECT_EQ(rig.State().Weight - rig.State().Tare, int32_t(MachineModel::ContainerMass) - 1200);
    rig.Wait(30s);
    EXPECT_EQ(rig.State().FillStatus, Code(FillStatus::StoppedAuto));
    EXPECT_EQ(rig.State().Weight - rig.State().Tare, 1200);
}

TEST(MachineModel, StartDuringAnAutomaticFillAbortsIt)
{
    LoggerRig rig;
    rig.Keys(ToEntry(ItemAutoFill) + "1");
    rig.Wait(3s);
    rig.Press(KeyStart);
    const StatusRecord& s = rig.State();
    EXPECT_EQ(s.RunState, 0);
    EXPECT_FALSE(s.AutoFill);
    EXPECT_TRUE(s.AutoFillAborted);
    EXPECT_EQ(s.FillStatus, Code(FillStatus::StoppedManual));
    EXPECT_EQ(s.ScreenId, ScreenEntry);
    EXPECT_EQ(rig.LastKey(), LastKey::Start);
    const int32_t weight = s.Weight;
    const int64_t duration = s.Duration;
    EXPECT_LT(weight - s.Tare, s.WeightLimit);
    rig.Wait(5s);
    EXPECT_EQ(s.Weight, weight) << "the pump has stopped";
    EXPECT_EQ(s.Duration, duration);
    EXPECT_EQ(s.FillStatus, Code(FillStatus::StoppedManual));
    // A Set short right after the stop is seen as such.
    rig.Press(KeySetShort);
    EXPECT_EQ(rig.LastKey(), LastKey::SetShort);
    // The next fill clears the abort.
    rig.Press(KeyStart);
    EXPECT_FALSE(s.AutoFillAborted);
}

TEST(MachineModel, StartElsewhereRunsAManualFillUntilStart)
{
    LoggerRig rig;
    rig.Keys(ToEntry(ItemWeight));
    rig.Press(KeyStart);
    const StatusRecord& s = rig.State();
    EXPECT_TRUE(s.ManualFill);
    EXPECT_FALSE(s.AutoFill);
    EXPECT_FALSE(s.Weighing);
    EXPECT_EQ(s.FillStatus, Code(FillStatus::Started));
    EXPECT_EQ(rig.LastKey(), LastKey::Start);
    rig.Wait(3s);
    EXPECT_EQ(s.FillStatus, Code(FillStatus::Filling));
    EXPECT_EQ(s.Weight, int32_t(MachineModel::ContainerMass + 2.5 * MachineModel::FillRatePerSecond));
    rig.Press(KeyMenu);
    EXPECT_EQ(s.MenuItem, ItemWeight) << "the menu is locked while filling";
    rig.Press(KeyStart);
    EXPECT_EQ(s.RunState, 0);
    EXPECT_FALSE(s.ManualFill);
    EXPECT_FALSE(s.AutoFillAborted);
    EXPECT_EQ(s.FillStatus, Code(FillStatus::StoppedManual));
    EXPECT_TRUE(s.Weighing);
    EXPECT_EQ(s.Duration, 3);
}

TEST(MachineModel, ManualFillStopsAtTheScaleCapacity)
{
    LoggerRig rig;
    rig.Press(KeyStart);
    rig.Machine.Tick(std::chrono::minutes(5));
    EXPECT_EQ(rig.State().RunState, 0);
    EXPECT_EQ(rig.State().FillStatus, Code(FillStatus::StoppedManual));
    EXPECT_EQ(rig.State().Weight, MachineModel::ScaleCapacity);
}

TEST(MachineModel, SetIsRefusedWhileFilling)
{
    LoggerRig rig;
    rig.Keys(ToEntry(ItemAutoFill) + "1");
    rig.Wait(1s);
    rig.Press(KeySetShort);
    EXPECT_EQ(rig.State().ScreenId, ScreenNotAllowed);
    EXPECT_EQ(rig.LastKey(), LastKey::SetShort);
    rig.Press(KeySetShort);
    EXPECT_EQ(rig.State().ScreenId, ScreenFilling) << "back to the fill's progress";
    rig.Press(KeySetLong);
    EXPECT_EQ(rig.State().ScreenId, ScreenNotAllowed);
    EXPECT_EQ(rig.State().FillStatus, Code(FillStatus::Filling));
    rig.Wait(15s);
    EXPECT_EQ(rig.State().ScreenId, ScreenAutoFill) << "the finished fill shows its result";
}

TEST(MachineModel, OneLongTickEndsAFillAtTheSameMomentAsManySmallOnes)
{
    MachineModel stepped(Exact());
    MachineModel jumped(Exact());
    for (MachineModel* m : {&stepped, &jumped}) {
        m->Press(KeyMenu);
        m->Press(KeyStart);
    }
    for (int i = 0; i < 2000; ++i)
        stepped.Tick(7ms);
    jumped.Tick(14s);
    EXPECT_EQ(stepped.Record(), jumped.Record());
    EXPECT_EQ(jumped.State().FillStatus, Code(FillStatus::StoppedAuto));
    EXPECT_EQ(jumped.State().ScreenId, ScreenAutoFill);
}

// --- Fills as on a real machine ------------------------------------------------------------------

// The settling swing and the landing are over this long after the valve closes.
constexpr auto SettleTime = 3s;

// One automatic fill as the logger saw it, in net weights (Weight - Tare).
struct SeenFill
{
    int32_t AtClose = 0;        // the record in which the valve closed (RunState back to 0)
    std::vector<int32_t> After; // every record after that one, one per record period
    int32_t Settled() const { return After.back(); }
    int32_t InFlight() const { return Settled() - AtClose; }
};

// Runs automatic fills one after the other, each until it has settled, on a machine that the keys
// have brought to the AUTOFILL entry.
std::vector<SeenFill> RunFills(const MachineModel::Options& options, const std::string& keys, int fills)
{
    LoggerRig rig(options);
    rig.Keys(keys);
    EXPECT_EQ(rig.State().MenuItem, ItemAutoFill);
    std::vector<SeenFill> seen;
    for (int i = 0; i < fills; ++i) {
        rig.Press(KeyStart);
        for (int wait = 0; wait < 1000 && rig.State().RunState != 0; ++wait)
            rig.Wait(RecordPeriod);
        EXPECT_EQ(rig.State().FillStatus, Code(FillStatus::StoppedAuto)) << "fill " << i;
        const size_t closed = rig.Seen.size() - 1;
        rig.Wait(SettleTime);
        SeenFill fill;
        auto net = [](const StatusRecord& r) { return r.Weight - r.Tare; };
        fill.AtClose = net(rig.Seen[closed].Record);
        for (size_t j = closed + 1; j < rig.Seen.size(); ++j)
            fill.After.push_back(net(rig.Seen[j].Record));
        seen.push_back(fill);
    }
    return seen;
}

double Mean(const std::vector<double>& values)
{
    return std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
}

double StandardDeviation(const std::vector<double>& values)
{
    const double mean = Mean(values);
    double sum = 0;
    for (const double v : values)
        sum += (v - mean) * (v - mean);
    return std::sqrt(sum / double(values.size()));
}

struct FillCase
{
    const char* Name;
    uint32_t Seed;
    int32_t Noise;
    std::string Keys; // from the ready machine on entry 0 to AUTOFILL, with the limit set
    int32_t Limit;
    int Fills;
};

void PrintTo(const FillCase& c, std::ostream* os)
{
    *os << "seed " << c.Seed << ", noise " << c.Noise << ", limit " << c.Limit;
}

class RealisticFill : public testing::TestWithParam<FillCase>
{
protected:
    std::vector<SeenFill> Run() const
    {
        const FillCase& c = GetParam();
        MachineModel::Options options;
        options.Seed = c.Seed;
        options.NoiseAmplitude = c.Noise;
        options.SelfCheck = false;
        return RunFills(options, c.Keys, c.Fills);
    }
    // How far two readings of the same resting load may lie apart: the noise on each, and rounding.
    double RestBand() const { return 2.0 * GetParam().Noise + 1; }
};

TEST_P(RealisticFill, MaterialInFlightLandsAfterTheValveClosesAndVaries)
{
    const std::vector<SeenFill> fills = Run();
    std::vector<double> inFlight;
    for (const SeenFill& f : fills) {
        inFlight.push_back(f.InFlight());
        // The valve closes ahead of the limit, however the fill ends.
        EXPECT_LT(f.AtClose, GetParam().Limit - FillDynamics::InFlightAllowance / 2 + GetParam().Noise);
    }
    EXPECT_GT(Mean(inFlight), FillDynamics::InFlightAllowance / 2);
    EXPECT_GE(*std::min_element(inFlight.begin(), inFlight.end()), -GetParam().Noise) << "nothing is lost";
    const double spread = StandardDeviation(inFlight);
    EXPECT_GT(spread, 1.0) << "the amount in flight varies from fill to fill";
    EXPECT_LT(spread, FillDynamics::Tolerance);
}

TEST_P(RealisticFill, WeightSwingsAFewRecordsAndSettlesWithinABand)
{
    const std::vector<SeenFill> fills = Run();
    constexpr size_t FewRecords = 12;
    int fillsThatSwing = 0;
    double earlySwing = 0;
    double lateSwing = 0;
    for (const SeenFill& f : fills) {
        ASSERT_GT(f.After.size(), 2 * FewRecords);
        auto deviation = [&](size_t from, size_t to) {
            double most = 0;
            for (size_t i = from; i < to; ++i)
                most = std::max(most, std::abs(double(f.After[i] - f.Settled())));
            return most;
        };
        // After a few records the weight rests: every later record lies within the band.
        EXPECT_LE(deviation(FewRecords, f.After.size()), RestBand());
        // While the material lands the weight rises towards its rest; once it has landed, the swing
        // goes up first. So whatever lies above the resting weight before then is the swing.
        const int32_t peak = *std::max_element(f.After.begin(), f.After.begin() + FewRecords);
        const double overshoot = peak - f.Settled();
        earlySwing += overshoot;
        lateSwing += deviation(FewRecords, 2 * FewRecords);
        fillsThatSwing += overshoot > RestBand() ? 1 : 0;
    }
    EXPECT_GT(fillsThatSwing, int(fills.size()) / 2) << "the weight swings before it rests";
    EXPECT_GT(earlySwing, 2 * lateSwing) << "the swing dies away";
}

TEST_P(RealisticFill, SettledWeightsSpreadAroundTheLimitWithAnOccasionalStray)
{
    const FillCase& c = GetParam();
    const std::vector<SeenFill> fills = Run();
    std::vector<double> good;
    int under = 0;
    int over = 0;
    std::vector<int32_t> settled;
    for (const SeenFill& f : fills) {
        const double off = f.Settled() - c.Limit;
        settled.push_back(f.Settled());
        if (off < -FillDynamics::Tolerance - c.Noise)
            ++under;
        else if (off > FillDynamics::Tolerance + c.Noise)
            ++over;
        else
            good.push_back(f.Settled());
    }
    // Most fills come close to the limit, a few units apart.
    EXPECT_GE(good.size(), fills.size() * 85 / 100);
    EXPECT_NEAR(Mean(good), c.Limit, 2);
    EXPECT_GT(StandardDeviation(good), 0.5);
    EXPECT_LT(StandardDeviation(good), FillDynamics::Tolerance / 2);
    std::sort(settled.begin(), settled.end());
    EXPECT_GE(std::unique(settled.begin(), settled.end()) - settled.begin(), 5);
    // Now and then one ends out of tolerance, either way.
    EXPECT_GE(under, 1);
    EXPECT_GE(over, 1);
}

INSTANTIATE_TEST_SUITE_P(MachineModel, RealisticFill,
                         testing::Values(FillCase{"DefaultLimitWithNoise", 1, 1, ToEntry(ItemAutoFill), 1000,
                                                  400},
                                         FillCase{"Limit500WithoutNoise", 42, 0,
                                                  ToEntry(ItemLimitMinus100) + "33333" +
                                                      ToEntry(ItemCount - ItemLimitMinus100 + ItemAutoFill),
                                                  500, 400},
                                         FillCase{"Limit2000", 2024, 1,
                                                  ToEntry(ItemLimitPlus1000) + "3" +
                                                      ToEntry(ItemCount - ItemLimitPlus1000 + ItemAutoFill),
                                                  2000, 400}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(MachineModel, ASeedRepeatsTheSameFillsHoweverOftenTheScaleIsRead)
{
    auto settledWeights = [](uint32_t seed, std::chrono::milliseconds step) {
        MachineModel::Options options;
        options.Seed = seed;
        options.NoiseAmplitude = 0;
        options.SelfCheck = false;
        MachineModel machine(options);
        machine.Press(KeyMenu); // AUTOFILL
        std::vector<int32_t> weights;
        for (int fill = 0; fill < 30; ++fill) {
            machine.Press(KeyStart);
            for (auto waited = 0ms; waited < 15s; waited += step)
                machine.Tick(step);
            weights.push_back(machine.State().Weight);
        }
        return weights;
    };
    const std::vector<int32_t> first = settledWeights(9, 100ms);
    EXPECT_EQ(settledWeights(9, 37ms), first);
    EXPECT_NE(settledWeights(10, 100ms), first);
    EXPECT_GT(*std::max_element(first.begin(), first.end()), *std::min_element(first.begin(), first.end()));
}

TEST(MachineModel, AnAbortedOrManualFillLeavesNothingInFlight)
{
    MachineModel::Options options;
    options.NoiseAmplitude = 0;
    options.SelfCheck = false;
    for (const int32_t item : {ItemAutoFill, ItemWeight}) {
        LoggerRig rig(options);
        rig.Keys(ToEntry(item) + "1");
        rig.Wait(3s);
        rig.Press(KeyStart);
        const int32_t weight = rig.State().Weight;
        rig.Wait(SettleTime);
        EXPECT_EQ(rig.State().Weight, weight) << "entry " << item;
    }
}

TEST(MachineModel, ANewContainerEndsTheLandingAndTheSwing)
{
    MachineModel::Options options;
    options.NoiseAmplitude = 0;
    options.SelfCheck = false;
    LoggerRig rig(options);
    rig.Keys(ToEntry(ItemAutoFill) + "1");
    while (rig.State().RunState != 0)
        rig.Wait(RecordPeriod);
    rig.Press(KeyStart); // the next container, while material of the last still falls
    EXPECT_EQ(rig.State().Weight, int32_t(MachineModel::ContainerMass));
    rig.Wait(MachineModel::PumpDelay - RecordPeriod);
    EXPECT_EQ(rig.State().Weight, int32_t(MachineModel::ContainerMass)) << "nothing lands in the new one";
}

// --- What the logger sees ------------------------------------------------------------------------

TEST(MachineModel, LoggerInfersTheKeyOfEveryPressOnARandomWalk)
{
    MachineModel::Options options;
    options.Seed = 5;
    LoggerRig rig(options);
    std::mt19937 random(20240607);
    std::discrete_distribution<int> keyOf({10, 35, 35, 20});
    std::uniform_int_distribution<int> periods(0, 15);
    std::bernoulli_distribution longWait(0.05);
    for (int step = 0; step < 4000; ++step) {
        const char key = static_cast<char>(KeyStart + keyOf(random));
        const StatusRecord before = rig.State();
        const LastKey keyBefore = rig.LastKey();
        rig.Press(key);
        const StatusRecord& after = rig.AfterLastPress().Record;
        const QString where = QStringLiteral("step %1, key %2, entry %3, screen %4 -> %5")
                                  .arg(step)
                                  .arg(key)
                                  .arg(before.MenuItem)
                                  .arg(before.ScreenId)
                                  .arg(after.ScreenId);
        if (before.SelfCheckStage != 0) {
            if (key == KeySetShort || key == KeySetLong) {
                EXPECT_EQ(after.SelfCheckStage, 0) << where.toStdString();
            }
        } else if (before == after) {
            EXPECT_EQ(rig.AfterLastPress().LastKey, keyBefore) << where.toStdString();
        } else {
            EXPECT_EQ(rig.AfterLastPress().LastKey, ImpliedKey(key, after)) << where.toStdString();
            if (key == KeySetLong) {
                EXPECT_TRUE(IsSetLongScreen(after.ScreenId) || after.ScreenId == ScreenNotAllowed)
                    << where.toStdString();
            }
            if (key == KeySetShort) {
                EXPECT_FALSE(IsSetLongScreen(after.ScreenId)) << where.toStdString();
            }
        }
        rig.Wait(longWait(random) ? TimedStep : RecordPeriod * periods(random));
    }
}

TEST(MachineModel, TourShowsTheLoggerEveryViewOfTheDisplay)
{
    MachineModel::Options options;
    options.Seed = 3;
    LoggerRig rig(options);
    rig.Wait(4500ms);
    rig.Keys("3");                          // ends the self-check in stage 3: weighing
    rig.Keys(ToEntry(ItemCount - 2) + "3"); // stopped: not allowed
    rig.Keys("1");
    rig.Wait(2s);
    rig.Keys("1");  // manual fill
    rig.Keys("23"); // AUTOFILL prompt
    rig.Keys("1");
    rig.Wait(3s);
    rig.Keys("1"); // aborted
    rig.Keys("1");
    rig.Wait(15s);   // finished
    rig.Keys("223"); // tare
    for (int32_t item = ItemLimitMinus1000; item <= ItemLimitPlus1; ++item)
        rig.Keys("23");
    rig.Keys("234234234"); // save, load, reset
    rig.Keys("23w334w34"); // calibration
    rig.Keys("4");         // refused

    auto saw = [&](LastKey key, int32_t item, int32_t screen) {
        return rig.SawView([&](const View& v) {
            return v.LastKey == key && v.Record.MenuItem == item && v.Record.ScreenId == screen;
        });
    };
    for (int32_t stage = 1; stage <= 3; ++stage)
        EXPECT_TRUE(rig.SawView([&](const View& v) { return v.Record.SelfCheckStage == stage; })) << stage;
    for (int32_t item = 0; item < ItemCount; ++item)
        EXPECT_TRUE(rig.SawView([&](const View& v) {
            return v.LastKey == LastKey::Menu && v.Record.MenuItem == item && v.Record.SelfCheckStage == 0;
        })) << "menu entry "
            << item;
    EXPECT_TRUE(
        rig.SawView([](const View& v) { return v.LastKey == LastKey::Start && v.Record.RunState == 1; }));
    EXPECT_TRUE(rig.SawView([](const View& v) {
        return v.LastKey == LastKey::Start && v.Record.RunState == 0 && !v.Record.AutoFillAborted;
    }));
    EXPECT_TRUE(rig.SawView([](const View& v) {
        return v.LastKey == LastKey::Start && v.Record.RunState == 0 && v.Record.AutoFillAborted;
    }));
    EXPECT_TRUE(saw(LastKey::SetShort, ItemStopped, ScreenStoppedNotAllowed));
    EXPECT_TRUE(rig.SawView([](const View& v) {
        return v.LastKey == LastKey::SetShort && v.Record.MenuItem == ItemAutoFill &&
               v.Record.ScreenId == ScreenAutoFill && !v.Record.AutoFill &&
               v.Record.FillStatus != Code(FillStatus::StoppedAuto);
    })) << "fill prompt";
    EXPECT_TRUE(rig.SawView([](const View& v) {
        return v.LastKey == LastKey::SetShort && v.Record.MenuItem == ItemAutoFill && v.Record.AutoFill &&
               v.Record.FillStatus == Code(FillStatus::Filling);
    })) << "fill progress";
    EXPECT_TRUE(rig.SawView([](const View& v) {
        return v.LastKey == LastKey::SetShort && v.Record.MenuItem == ItemAutoFill &&
               v.Record.FillStatus == Code(FillStatus::StoppedAuto);
    })) << "finished fill";
    for (const int32_t screen : {ScreenTare, 5, 6, 7, 8, 9, 10, 11, 12})
        EXPECT_TRUE(saw(LastKey::SetShort, screen - 1, screen)) << screen;
    EXPECT_TRUE(saw(LastKey::SetShort, ItemSaveLimit, ScreenSavePrompt));
    EXPECT_TRUE(saw(LastKey::SetShort, ItemLoadLimit, ScreenLoadPrompt));
    EXPECT_TRUE(saw(LastKey::SetShort, ItemResetMemory, ScreenResetPrompt));
    for (const int32_t screen : {19, 20, 21, 23, 24, 25, 26})
        EXPECT_TRUE(saw(LastKey::SetShort, ItemCalibrate, screen)) << screen;
    EXPECT_TRUE(rig.SawView([](const View& v) {
        return v.LastKey == LastKey::SetShort && v.Record.ScreenId == ScreenNotAllowed;
    }));
    EXPECT_TRUE(saw(LastKey::SetLong, ItemSaveLimit, ScreenSaved));
    EXPECT_TRUE(saw(LastKey::SetLong, ItemLoadLimit, ScreenLoaded));
    EXPECT_TRUE(saw(LastKey::SetLong, ItemResetMemory, ScreenResetDone));
    EXPECT_TRUE(saw(LastKey::SetLong, ItemCalibrate, ScreenCalibrationSelected));
    EXPECT_TRUE(saw(LastKey::SetLong, ItemCalibrate, ScreenCalibrationDone));
}

} // namespace
