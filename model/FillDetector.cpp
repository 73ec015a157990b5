#include "model/FillDetector.h"

#include "model/DisplayRenderer.h"

using namespace MachineProtocol;

namespace {

// The kind a running fill shows by its flags; a record that shows none keeps the kind seen before.
FillKind RunningKind(const StatusRecord& record, FillKind before)
{
    if (record.AutoFillAborted)
        return FillKind::AutoAborted;
    if (record.AutoFill)
        return FillKind::Auto;
    if (record.ManualFill)
        return FillKind::Manual;
    return before;
}

// The kind the stop record tells: the machine clears the running flags as it stops, leaving the
// abort flag and the stop state.
FillKind StopKind(const StatusRecord& record, FillStatus state)
{
    if (record.AutoFillAborted)
        return FillKind::AutoAborted;
    return state == FillStatus::StoppedAuto ? FillKind::Auto : FillKind::Manual;
}

FillResult ResultOf(int64_t deviation, const FillTolerance& tolerance)
{
    if (deviation < -tolerance.Below)
        return FillResult::Under;
    if (deviation > tolerance.Above)
        return FillResult::Over;
    return FillResult::In;
}

} // namespace

FillDetector::FillDetector() : FillDetector(Options{}) {}

FillDetector::FillDetector(const Options& options)
    : Config(options), Window(options.SettleBand, options.SettleMsecs)
{
}

std::optional<Fill> FillDetector::Add(const StatusRecord& record, qint64 timeMsecs, bool held)
{
    return Take(record, timeMsecs, LocalTime{}, held);
}

std::optional<FillDetector::StampedFill> FillDetector::Add(const StatusRecord& record, qint64 timeMsecs,
                                                           const LocalTime& wallTime, bool held)
{
    return Stamped(Take(record, timeMsecs, wallTime, held));
}

std::optional<FillDetector::StampedFill> FillDetector::FinishStamped()
{
    return Stamped(Finish());
}

std::optional<FillDetector::StampedFill> FillDetector::Stamped(const std::optional<Fill>& fill) const
{
    if (!fill)
        return std::nullopt;
    return StampedFill{*fill, GivenStart, GivenEnd};
}

std::optional<Fill> FillDetector::Take(const StatusRecord& record, qint64 timeMsecs, const LocalTime& wallTime,
                                       bool held)
{
    const std::optional<FillStatus> state = FillStatusOf(record.FillStatus);
    if (!state) {
        if (Now != Phase::Idle)
            Current.Held = Current.Held || held;
        return std::nullopt;
    }
    const bool running = IsFillRunning(*state);
    switch (Now) {
    case Phase::Idle:
        if (running)
            Begin(record, timeMsecs, wallTime, held);
        return std::nullopt;
    case Phase::Running:
        if (running && record.ContainerNumber == Current.ContainerNumber) {
            Follow(record, timeMsecs, wallTime, held);
            return std::nullopt;
        }
        if (running) {
            Current.Unfinished = true;
            const Fill done = GiveOut();
            Begin(record, timeMsecs, wallTime, held);
            return done;
        }
        if (!IsFillEnd(*state)) {
            Follow(record, timeMsecs, wallTime, held);
            Current.Unfinished = true;
            return GiveOut();
        }
        Stop(record, *state, timeMsecs, wallTime, held);
        return Settle(timeMsecs, DisplayRenderer::NetWeight(record));
    case Phase::Settling:
        if (running) {
            // The next fill has started: the scale now weighs another container.
            const Fill done = GiveOut();
            Begin(record, timeMsecs, wallTime, held);
            return done;
        }
        Current.Held = Current.Held || held;
        return Settle(timeMsecs, DisplayRenderer::NetWeight(record));
    }
    return std::nullopt;
}

std::optional<Fill> FillDetector::Finish()
{
    switch (Now) {
    case Phase::Idle:
        break;
    case Phase::Running:
        Current.Unfinished = true;
        return GiveOut();
    case Phase::Settling:
        return GiveOut();
    }
    return std::nullopt;
}

void FillDetector::Begin(const StatusRecord& record, qint64 timeMsecs, const LocalTime& wallTime, bool held)
{
    Current = Fill{};
    Current.ContainerNumber = record.ContainerNumber;
    Current.StartMsecs = timeMsecs;
    CurrentStart = wallTime;
    Current.Kind = RunningKind(record, FillKind::Manual);
    Follow(record, timeMsecs, wallTime, held);
    Now = Phase::Running;
}

void FillDetector::Follow(const StatusRecord& record, qint64 timeMsecs, const LocalTime& wallTime, bool held)
{
    Current.EndMsecs = timeMsecs;
    CurrentEnd = wallTime;
    Current.Kind = RunningKind(record, Current.Kind);
    Current.Target = record.WeightLimit;
    Current.NetWeight = DisplayRenderer::NetWeight(record);
    Current.Duration = record.Duration;
    Current.Held = Current.Held || held;
}

void FillDetector::Stop(const StatusRecord& record, FillStatus state, qint64 timeMsecs,
                        const LocalTime& wallTime, bool held)
{
    Follow(record, timeMsecs, wallTime, held);
    Current.Kind = StopKind(record, state);
    Window.Clear();
    Now = Phase::Settling;
}

std::optional<Fill> FillDetector::Settle(qint64 timeMsecs, int64_t netWeight)
{
    Current.NetWeight = netWeight;
    if (Window.Add(timeMsecs, netWeight)) {
        Current.Settled = true;
        return GiveOut();
    }
    if (timeMsecs - Current.EndMsecs >= Config.SettleTimeoutMsecs)
        return GiveOut();
    return std::nullopt;
}

Fill FillDetector::GiveOut()
{
    Current.Deviation = Current.NetWeight - Current.Target;
    if (Config.Tolerance && !Current.Unfinished)
        Current.Result = ResultOf(Current.Deviation, *Config.Tolerance);
    Now = Phase::Idle;
    GivenStart = CurrentStart;
    GivenEnd = CurrentEnd;
    return Current;
}
