#include "model/FillDetector.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include <QDateTime>

#include "model/MachineProtocol.h"
#include "model/StatusRecord.h"
#include "sim/MachineModel.h"
#include "tests/model/FillPrinters.h"

namespace {

using namespace MachineProtocol;

constexpr int32_t Tare = 100;
constexpr int32_t Limit = 500;

// One record of a scripted stream: its time, fill state and container, the net weight on the scale,
// the running flags ('a' auto, 'm' manual, 'x' aborted, '-' none) and the Hold mark.
struct Step
{
    qint64 TimeMsecs;
    int32_t FillStatus;
    int64_t Container;
    int32_t Net;
    char Flags = '-';
    bool Held = false;
    int32_t WeightLimit = Limit;
};

// A fill expected out of the stream: the step that gives it out (-1: the Finish at the end).
struct Expected
{
    int At;
    int64_t Container;
    FillKind Kind;
    qint64 Start;
    qint64 End;
    int64_t Net;
    bool Settled;
    bool Unfinished;
    bool Held = false;
    int32_t Target = Limit;
};

struct DetectorCase
{
    const char* Name;
    std::vector<Step> Steps;
    std::vector<Expected> Fills;
};

void PrintTo(const DetectorCase& c, std::ostream* os)
{
    *os << c.Name;
}

StatusRecord RecordOf(const Step& s)
{
    StatusRecord r;
    r.ContainerNumber = s.Container;
    r.Tare = Tare;
    r.Weight = Tare + s.Net;
    r.WeightLimit = s.WeightLimit;
    r.FillStatus = s.FillStatus;
    r.AutoFill = s.Flags == 'a';
    r.ManualFill = s.Flags == 'm';
    r.AutoFillAborted = s.Flags == 'x';
    r.RunState = IsFillRunning(FillStatusOf(s.FillStatus).value_or(FillStatus::Stopped)) ? 1 : 0;
    r.Duration = s.TimeMsecs / 1000; // whole seconds, as the machine counts them
    return r;
}

constexpr int32_t Stopped = 0;
constexpr int32_t Started = 1;
constexpr int32_t Filling = 2;
constexpr int32_t StopManual = 3;
constexpr int32_t StopAuto = 4;

// An automatic fill of container c from time t: started, then filling up to the limit by t + 1000.
std::vector<Step> AutoFill(int64_t c, qint64 t)
{
    return {{t, Started, c, 0, 'a'},
            {t + 300, Filling, c, 100, 'a'},
            {t + 600, Filling, c, 300, 'a'},
            {t + 900, Filling, c, 480, 'a'}};
}

// Readings after a stop: the given net weights, one every 100 ms from t.
std::vector<Step> After(qint64 t, int32_t status, int64_t c, std::vector<int32_t> nets)
{
    std::vector<Step> steps;
    for (const int32_t net : nets) {
        steps.push_back({t, status, c, net});
        t += 100;
    }
    return steps;
}

// n readings that swing between 500 and 504, starting at 500.
std::vector<int32_t> Swing(int n)
{
    std::vector<int32_t> nets;
    for (int i = 0; i < n; ++i)
        nets.push_back(i % 2 == 0 ? 500 : 504);
    return nets;
}

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts)
{
    std::vector<Step> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const std::vector<DetectorCase>& Cases()
{
    static const std::vector<DetectorCase> cases = {
        // Stop at 1000 ms; the readings from there stay within 2 units, so at 2000 ms they have
        // been steady for 1 s and the last one is taken.
        {"SettlesInsideTheBand",
         Join({AutoFill(1, 0),
               After(1000, StopAuto, 1, {502, 503, 501, 502, 503, 503, 501, 502, 502, 503, 501})}),
         {{14, 1, FillKind::Auto, 0, 1000, 501, true, false}}},
        // A swing of 4 units never fits the band: 5 s after the stop the last reading is taken.
        {"SwingNeverSettles",
         Join({AutoFill(1, 0), After(1000, StopAuto, 1, Swing(51))}),
         {{54, 1, FillKind::Auto, 0, 1000, 500, false, false}}},
        // The next container's fill starts 0.5 s after the stop: the first fill takes the reading
        // before it, unsettled, and the second is given out unfinished at the end.
        {"NextFillStartsBeforeSettling",
         Join({AutoFill(1, 0), After(1000, StopAuto, 1, {498, 499, 500, 499, 500, 499}), AutoFill(2, 1600)}),
         {{10, 1, FillKind::Auto, 0, 1000, 499, false, false},
          {-1, 2, FillKind::Auto, 1600, 2500, 480, false, true}}},
        // Start pressed during an automatic fill: the machine stops it as manual and flags the abort.
        {"AutoFillAborted",
         Join({AutoFill(3, 0),
               {{1000, StopManual, 3, 350, 'x'}},
               After(1100, StopManual, 3, {350, 350, 350, 350, 350, 350, 350, 350, 350, 350})}),
         {{14, 3, FillKind::AutoAborted, 0, 1000, 350, true, false}}},
        {"ManualFill",
         Join({{{0, Started, 4, 0, 'm'}, {500, Filling, 4, 200, 'm'}, {900, Filling, 4, 420, 'm'}},
               After(1000, StopManual, 4, {440, 440, 441, 441, 441, 441, 441, 441, 441, 441, 441})}),
         {{13, 4, FillKind::Manual, 0, 1000, 441, true, false}}},
        // The link goes while the container fills: the fill is given out with what was last seen.
        {"DisconnectMidFill", AutoFill(5, 0), {{-1, 5, FillKind::Auto, 0, 900, 480, false, true}}},
        // The link goes while the scale settles: the fill ended, only its weight is not settled.
        {"DisconnectWhileSettling",
         Join({AutoFill(5, 0), After(1000, StopAuto, 5, {500, 500, 500})}),
         {{-1, 5, FillKind::Auto, 0, 1000, 500, false, false}}},
        // A new container number while filling starts a new fill; the one before never stopped.
        {"ContainerNumberJumps",
         Join({{{0, Started, 7, 0, 'a'},
                {300, Filling, 7, 100, 'a'},
                {600, Filling, 9, 150, 'a'},
                {900, Filling, 9, 480, 'a'}},
               After(1000, StopAuto, 9, {500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500})}),
         {{2, 7, FillKind::Auto, 0, 300, 100, false, true},
          {14, 9, FillKind::Auto, 600, 1000, 500, true, false}}},
        // Codes outside the five states change nothing: not while idle, not while the scale
        // settles (their wild weights would break the band), but their Hold mark counts.
        {"InvalidRecordsIgnored",
         Join({{{0, 7, 1, 999, 'a'}, {50, -1, 1, 5, 'a'}},
               AutoFill(1, 100),
               After(1100, StopAuto, 1, {500, 500, 500, 500, 500}),
               {{1550, 5, 1, 9000, '-', true}, {1560, 9, 2, 0, 'a'}},
               After(1600, StopAuto, 1, {500, 500, 500, 500, 500, 501})}),
         {{18, 1, FillKind::Auto, 100, 1100, 501, true, false, true}}},
        // A plain "Stopped" while filling says nothing of how the fill ended.
        {"PlainStopEndsUnfinished",
         Join({AutoFill(6, 0), {{1000, Stopped, 6, 470}}}),
         {{4, 6, FillKind::Auto, 0, 1000, 470, false, true}}},
        // A held row during the fill marks the fill; the target is the limit at the stop.
        {"HeldRowAndTargetAtStop",
         Join({{{0, Started, 8, 0, 'a'},
                {300, Filling, 8, 200, 'a', true},
                {900, Filling, 8, 480, 'a'},
                {1000, StopAuto, 8, 610, '-', false, 600}},
               After(1100, StopAuto, 8, {610, 610, 610, 610, 610, 610, 610, 610, 610, 610})}),
         {{13, 8, FillKind::Auto, 0, 1000, 610, true, false, true, 600}}},
        // Records of a stopped machine before any fill start nothing.
        {"StoppedStreamHasNoFill", After(0, StopAuto, 1, {500, 500, 500, 500}), {}},
    };
    return cases;
}

class FillDetectorTable : public ::testing::TestWithParam<DetectorCase>
{
};

TEST_P(FillDetectorTable, GivesOutTheFills)
{
    const DetectorCase& c = GetParam();
    FillDetector detector;
    std::vector<std::pair<int, Fill>> out;
    for (size_t i = 0; i < c.Steps.size(); ++i) {
        const Step& s = c.Steps[i];
        if (auto fill = detector.Add(RecordOf(s), s.TimeMsecs, s.Held))
            out.emplace_back(static_cast<int>(i), *fill);
    }
    if (auto fill = detector.Finish())
        out.emplace_back(-1, *fill);
    EXPECT_FALSE(detector.Finish()) << "Finish gives a fill out once";

    ASSERT_EQ(out.size(), c.Fills.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const auto& [at, fill] = out[i];
        const Expected& e = c.Fills[i];
        SCOPED_TRACE(testing::Message() << "fill " << i);
        EXPECT_EQ(at, e.At);
        EXPECT_EQ(fill.ContainerNumber, e.Container);
        EXPECT_EQ(fill.Kind, e.Kind);
        EXPECT_EQ(fill.StartMsecs, e.Start);
        EXPECT_EQ(fill.EndMsecs, e.End);
        EXPECT_EQ(fill.NetWeight, e.Net);
        EXPECT_EQ(fill.Settled, e.Settled);
        EXPECT_EQ(fill.Unfinished, e.Unfinished);
        EXPECT_EQ(fill.Held, e.Held);
        EXPECT_EQ(fill.Target, e.Target);
        EXPECT_EQ(fill.Deviation, e.Net - e.Target);
        EXPECT_EQ(fill.Duration, e.End / 1000);
        EXPECT_EQ(fill.Result, FillResult::None) << "no tolerance is set";
    }
}

// The wall time of a step's record: a clock set back an hour 600 ms into the stream, as at the end
// of summer time.
LocalTime WallOf(qint64 timeMsecs)
{
    const QDateTime start(QDate(2024, 10, 27), QTime(2, 59, 59, 500));
    const QDateTime wall = start.addMSecs(timeMsecs - (timeMsecs >= 600 ? 3600 * 1000 : 0));
    return {wall.date(), wall.time()};
}

TEST_P(FillDetectorTable, CarriesTheWallTimesOfTheFirstAndLastRecords)
{
    // The same fills, at the same records, whatever the wall clock does; each with the wall times of
    // its first record and of its last.
    const DetectorCase& c = GetParam();
    FillDetector plain;
    FillDetector stamped;
    std::vector<std::pair<std::optional<Fill>, std::optional<FillDetector::StampedFill>>> out;
    for (const Step& s : c.Steps) {
        const StatusRecord r = RecordOf(s);
        out.emplace_back(plain.Add(r, s.TimeMsecs, s.Held), stamped.Add(r, s.TimeMsecs, WallOf(s.TimeMsecs), s.Held));
    }
    out.emplace_back(plain.Finish(), stamped.FinishStamped());
    size_t given = 0;
    for (const auto& [fill, withTimes] : out) {
        ASSERT_EQ(fill.has_value(), withTimes.has_value());
        if (!fill)
            continue;
        EXPECT_EQ(withTimes->Fill, *fill);
        EXPECT_EQ(withTimes->Start, WallOf(fill->StartMsecs));
        EXPECT_EQ(withTimes->End, WallOf(fill->EndMsecs));
        ++given;
    }
    EXPECT_EQ(given, c.Fills.size());
}

INSTANTIATE_TEST_SUITE_P(Streams, FillDetectorTable, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.Name); });

struct ResultCase
{
    int32_t Net; // against the target 500, tolerance 5 below and 10 above
    FillResult Result;
};

class FillDetectorResult : public ::testing::TestWithParam<ResultCase>
{
};

TEST_P(FillDetectorResult, ByToleranceAroundTarget)
{
    FillDetector::Options options;
    options.Tolerance = FillTolerance{5, 10};
    FillDetector detector(options);
    const int32_t net = GetParam().Net;
    std::optional<Fill> fill;
    for (const Step& s : Join({AutoFill(1, 0), After(1000, StopAuto, 1, std::vector<int32_t>(11, net))}))
        fill = detector.Add(RecordOf(s), s.TimeMsecs, false);
    ASSERT_TRUE(fill);
    EXPECT_EQ(fill->Result, GetParam().Result) << "net " << net;
}

INSTANTIATE_TEST_SUITE_P(Boundaries, FillDetectorResult,
                         ::testing::Values(ResultCase{494, FillResult::Under},
                                           ResultCase{495, FillResult::In}, ResultCase{500, FillResult::In},
                                           ResultCase{510, FillResult::In},
                                           ResultCase{511, FillResult::Over}));

TEST(FillDetectorResult, UnfinishedFillHasNone)
{
    FillDetector::Options options;
    options.Tolerance = FillTolerance{5, 10};
    FillDetector detector(options);
    for (const Step& s : AutoFill(1, 0))
        detector.Add(RecordOf(s), s.TimeMsecs, false);
    const std::optional<Fill> fill = detector.Finish();
    ASSERT_TRUE(fill);
    EXPECT_TRUE(fill->Unfinished);
    EXPECT_EQ(fill->Result, FillResult::None);
}

TEST(FillDetectorResult, ToleranceSetLaterCountsForTheFillsGivenOutFromThen)
{
    // Set while the second fill's scale settles, the tolerance gives that fill its result; the
    // first, given out before, has none, and the third takes the tolerance set after the second.
    FillDetector detector;
    std::vector<Fill> fills;
    const auto feed = [&](const std::vector<Step>& steps) {
        for (const Step& s : steps)
            if (auto fill = detector.Add(RecordOf(s), s.TimeMsecs, false))
                fills.push_back(*fill);
    };
    feed(Join({AutoFill(1, 0), After(1000, StopAuto, 1, std::vector<int32_t>(11, 503))}));
    feed(Join({AutoFill(2, 3000), After(4000, StopAuto, 2, {503, 503})}));
    detector.SetTolerance(FillTolerance{5, 2});
    feed(After(4200, StopAuto, 2, std::vector<int32_t>(9, 503)));
    detector.SetTolerance(FillTolerance{5, 5});
    feed(Join({AutoFill(3, 6000), After(7000, StopAuto, 3, std::vector<int32_t>(11, 503))}));
    ASSERT_EQ(fills.size(), 3U);
    EXPECT_EQ(fills[0].Result, FillResult::None);
    EXPECT_EQ(fills[1].Result, FillResult::Over);
    EXPECT_EQ(fills[2].Result, FillResult::In);
}

TEST(FillDetectorOptions, SettleBandAndTimeAreHonoured)
{
    // With a band of 4 the swing of 4 settles, after 500 ms of steady readings.
    FillDetector::Options options;
    options.SettleBand = 4;
    options.SettleMsecs = 500;
    FillDetector detector(options);
    std::optional<Fill> fill;
    qint64 givenAt = -1;
    for (const Step& s :
         Join({AutoFill(1, 0), After(1000, StopAuto, 1, {500, 504, 500, 504, 500, 504, 500})})) {
        if ((fill = detector.Add(RecordOf(s), s.TimeMsecs, false))) {
            givenAt = s.TimeMsecs;
            break;
        }
    }
    ASSERT_TRUE(fill);
    EXPECT_EQ(givenAt, 1500);
    EXPECT_TRUE(fill->Settled);
    EXPECT_EQ(fill->NetWeight, 504);
}

// The simulated machine, ticked every 100 ms, through an automatic fill, an abort and a manual fill;
// its automatic fills stop exactly at the limit, so the settled weight is known.
class SimulatedFills : public ::testing::Test
{
protected:
    MachineModel Machine{MachineModel::Options{7, 1, false, true}};
    FillDetector Detector;
    qint64 NowMsecs = 0;
    std::vector<Fill> Fills;

    void Feed() { Take(Detector.Add(Machine.State(), NowMsecs, false)); }
    void Take(const std::optional<Fill>& fill)
    {
        if (fill)
            Fills.push_back(*fill);
    }
    void Run(std::chrono::milliseconds span)
    {
        for (auto left = span; left.count() > 0; left -= std::chrono::milliseconds(100)) {
            Machine.Tick(std::chrono::milliseconds(100));
            NowMsecs += 100;
            Feed();
        }
    }
    void Press(char key)
    {
        Machine.Press(key);
        Feed();
    }
};

TEST_F(SimulatedFills, AutoAbortedAndManual)
{
    Press('2'); // AUTOFILL
    Press('1');
    Run(std::chrono::milliseconds(12000)); // fills to the limit and settles
    Press('1');
    Run(std::chrono::milliseconds(3000));
    Press('1'); // aborts it
    Run(std::chrono::milliseconds(2000));
    Press('2'); // the weight entry: Start runs a manual fill there
    Press('1');
    Run(std::chrono::milliseconds(2000));
    Press('1');
    Run(std::chrono::milliseconds(2000));
    Take(Detector.Finish());

    ASSERT_EQ(Fills.size(), 3u);
    const int32_t limit = MachineModel::DefaultLimit;
    EXPECT_EQ(Fills[0].Kind, FillKind::Auto);
    EXPECT_EQ(Fills[0].ContainerNumber, 1);
    EXPECT_EQ(Fills[0].Target, limit);
    EXPECT_TRUE(Fills[0].Settled);
    EXPECT_NEAR(static_cast<double>(Fills[0].NetWeight), limit, 1.0) << "the reading wanders by 1";
    EXPECT_EQ(Fills[1].Kind, FillKind::AutoAborted);
    EXPECT_EQ(Fills[1].ContainerNumber, 2);
    EXPECT_LT(Fills[1].NetWeight, limit);
    EXPECT_EQ(Fills[1].Duration, 3);
    EXPECT_EQ(Fills[2].Kind, FillKind::Manual);
    EXPECT_EQ(Fills[2].ContainerNumber, 3);
    EXPECT_EQ(Fills[2].Duration, 2);
    for (const Fill& f : Fills) {
        EXPECT_TRUE(f.Settled);
        EXPECT_FALSE(f.Unfinished);
        EXPECT_LT(f.StartMsecs, f.EndMsecs);
    }
}

} // namespace
