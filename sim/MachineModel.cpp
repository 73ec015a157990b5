#include "sim/MachineModel.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "model/MachineProtocol.h"
#include "model/StatusFields.h"

using namespace MachineProtocol;

namespace {

constexpr int32_t AnyScreen = -1;
// Below this many milliseconds a timer or a fill counts as done, so rounding cannot stall Tick.
constexpr double DoneMs = 1e-6;

} // namespace

// Rows are searched in order; no row means the press is refused and ScreenNotAllowed shows. A Set short
// that repeats an action (tare, limit steps, a prompt) stays on its screen: the logger keeps reading
// "SetShort" there, since that screen was reached by a Set short. Screens 21 and 23 alternate while
// the calibration weight is chosen, so that every choice changes ScreenId.
const MachineModel::Transition MachineModel::SetTransitions[] = {
    {ItemStopped, AnyScreen, KeySetShort, ScreenStoppedNotAllowed, Action::None},
    {ItemAutoFill, AnyScreen, KeySetShort, ScreenAutoFill, Action::None},
    {ItemTare, AnyScreen, KeySetShort, ScreenTare, Action::ToggleTare},
    // The limit entries change the limit by their step and show their own screens.
    {ItemLimitMinus1000, AnyScreen, KeySetShort, ScreenLimitMinus1000, Action::ChangeLimit},
    {ItemLimitMinus100, AnyScreen, KeySetShort, ScreenLimitMinus100, Action::ChangeLimit},
    {ItemLimitMinus10, AnyScreen, KeySetShort, ScreenLimitMinus10, Action::ChangeLimit},
    {ItemLimitMinus1, AnyScreen, KeySetShort, ScreenLimitMinus1, Action::ChangeLimit},
    {ItemLimitPlus1000, AnyScreen, KeySetShort, ScreenLimitPlus1000, Action::ChangeLimit},
    {ItemLimitPlus100, AnyScreen, KeySetShort, ScreenLimitPlus100, Action::ChangeLimit},
    {ItemLimitPlus10, AnyScreen, KeySetShort, ScreenLimitPlus10, Action::ChangeLimit},
    {ItemLimitPlus1, AnyScreen, KeySetShort, ScreenLimitPlus1, Action::ChangeLimit},
    {ItemSaveLimit, AnyScreen, KeySetShort, ScreenSavePrompt, Action::None},
    {ItemSaveLimit, ScreenSavePrompt, KeySetLong, ScreenSaved, Action::SaveLimit},
    {ItemLoadLimit, AnyScreen, KeySetShort, ScreenLoadPrompt, Action::None},
    {ItemLoadLimit, ScreenLoadPrompt, KeySetLong, ScreenLoaded, Action::LoadLimit},
    {ItemResetMemory, AnyScreen, KeySetShort, ScreenResetPrompt, Action::None},
    {ItemResetMemory, ScreenResetPrompt, KeySetLong, ScreenResetDone, Action::ResetMemory},
    // Calibration: the timed steps run on whatever is pressed.
    {ItemCalibrate, ScreenCalibrationUnload, KeySetShort, ScreenNotAllowed, Action::None},
    {ItemCalibrate, ScreenCalibrationRawEmpty, KeySetShort, ScreenCalibrationChoose, Action::None},
    {ItemCalibrate, ScreenCalibrationChoose, KeySetShort, ScreenCalibrationChooseNext,
     Action::NextCalibrationWeight},
    {ItemCalibrate, ScreenCalibrationChooseNext, KeySetShort, ScreenCalibrationChoose,
     Action::NextCalibrationWeight},
    {ItemCalibrate, ScreenCalibrationChoose, KeySetLong, ScreenCalibrationSelected, Action::None},
    {ItemCalibrate, ScreenCalibrationChooseNext, KeySetLong, ScreenCalibrationSelected, Action::None},
    // The logger answers screen 22 with a Set short of its own.
    {ItemCalibrate, ScreenCalibrationSelected, KeySetShort, ScreenCalibrationPlace, Action::StartPlace},
    {ItemCalibrate, ScreenCalibrationPlace, KeySetShort, ScreenNotAllowed, Action::None},
    {ItemCalibrate, ScreenCalibrationRawLoaded, KeySetShort, ScreenCalibrationHoldToSave, Action::None},
    {ItemCalibrate, ScreenCalibrationHoldToSave, KeySetShort, ScreenCalibrationHoldToSave, Action::None},
    {ItemCalibrate, ScreenCalibrationHoldToSave, KeySetLong, ScreenCalibrationDone,
     Action::FinishCalibration},
    // From the entry, and after a finished calibration, a Set short starts over.
    {ItemCalibrate, AnyScreen, KeySetShort, ScreenCalibrationUnload, Action::StartUnload},
};

const MachineModel::Transition* MachineModel::FindTransition(int32_t item, int32_t screen, char key)
{
    const auto found = std::find_if(std::begin(SetTransitions), std::end(SetTransitions), [&](const auto& t) {
        return t.Item == item && (t.From == AnyScreen || t.From == screen) && t.Key == key;
    });
    return found == std::end(SetTransitions) ? nullptr : &*found;
}

MachineModel::MachineModel() : MachineModel(Options{}) {}

MachineModel::MachineModel(const Options& options)
    : Dynamics(options.Seed, options.ExactFills), Random(options.Seed),
      NoiseAmplitude(std::max(0, options.NoiseAmplitude))
{
    Status.WeightLimit = DefaultLimit;
    Status.SavedLimit = DefaultLimit;
    Status.LoadableLimit = DefaultLimit;
    Status.CalibrationWeight = DefaultCalibrationWeight;
    if (options.SelfCheck) {
        // The stage decides where the machine resumes: 1 stopped, 2 AUTOFILL, 3 weighing. MenuItem
        // follows it, so that the logger already reads "Menu" when the closing message has gone.
        Status.SelfCheckStage = 1;
        Status.MenuItem = ItemStopped;
        StartTimer(Timer::SelfCheckStage, SelfCheckStageTime);
    }
    SampleNoise();
    Publish();
}

void MachineModel::Press(char key)
{
    const bool set = key == KeySetShort || key == KeySetLong;
    if (Status.SelfCheckStage != 0) {
        if (set)
            EndSelfCheck();
    } else if (Status.RunState != 0) {
        // While a fill runs, Start stops it, Set is refused and the menu is locked.
        if (key == KeyStart)
            AbortFill();
        else if (set)
            SetDuringFill(key);
    } else if (key == KeyStart) {
        StartFill();
    } else if (key == KeyMenu) {
        NextEntry();
    } else if (set) {
        ApplySet(key);
    }
    Publish();
}

void MachineModel::Tick(std::chrono::milliseconds elapsed)
{
    // Walk from one event to the next, so a long step ends fills and timers at their exact moment.
    double leftMs = static_cast<double>(elapsed.count());
    while (leftMs > 0) {
        double stepMs = leftMs;
        if (PendingTimer != Timer::None)
            stepMs = std::min(stepMs, TimerLeftMs);
        if (Pumping)
            stepMs = std::min(stepMs, MsToPumpStop());
        if (Falling > 0)
            stepMs = std::min(stepMs, MsToLanded());
        stepMs = std::max(stepMs, 0.0);
        const bool landing = Falling > 0;
        Advance(stepMs);
        leftMs -= stepMs;
        if (PendingTimer != Timer::None && TimerLeftMs <= DoneMs)
            FireTimer();
        if (Pumping && MsToPumpStop() <= DoneMs)
            PumpStopped();
        if (landing && MsToLanded() <= DoneMs)
            Landed();
    }
    SampleNoise();
    Publish();
}

std::string MachineModel::Record() const
{
    std::string line = "#";
    for (const int64_t value : StatusFields::Values(Status)) {
        if (line.size() > 1)
            line += ',';
        line += std::to_string(value);
    }
    return line + "$\r\n";
}

void MachineModel::EndSelfCheck()
{
    // The operator has unloaded the scale; MenuItem already names the entry to resume on.
    Status.SelfCheckStage = 0;
    PlaceLoad(0);
    PendingTimer = Timer::None;
    ShowScreen(ScreenEntry);
}

void MachineModel::NextEntry()
{
    // Leaving an entry abandons its screens and timed steps.
    Status.MenuItem = (Status.MenuItem + 1) % ItemCount;
    PendingTimer = Timer::None;
    ShowScreen(ScreenEntry);
}

void MachineModel::ApplySet(char key)
{
    const Transition* t = FindTransition(Status.MenuItem, Screen, key);
    if (t == nullptr || t->To == ScreenNotAllowed) {
        NotAllowed = true;
        return;
    }
    Perform(t->Act);
    ShowScreen(t->To);
}

void MachineModel::Perform(Action action)
{
    auto& s = Status;
    switch (action) {
    case Action::None:
        break;
    case Action::ToggleTare:
        s.Tare = s.Tare == 0 ? s.Weight : 0;
        break;
    case Action::ChangeLimit:
        s.WeightLimit = std::clamp(s.WeightLimit + Entries[static_cast<size_t>(s.MenuItem)].LimitStep,
                                   MinLimit, ScaleCapacity);
        break;
    case Action::SaveLimit:
        s.SavedLimit = s.WeightLimit;
        s.LoadableLimit = s.WeightLimit;
        break;
    case Action::LoadLimit:
        s.WeightLimit = s.LoadableLimit;
        break;
    case Action::ResetMemory:
        s.SavedLimit = DefaultLimit;
        s.LoadableLimit = DefaultLimit;
        break;
    case Action::StartUnload:
        s.RawValue1 = s.RawValue2 = s.RawValue3 = s.RawValue4 = 0;
        StartTimer(Timer::CalibrationUnload, CalibrationStepTime);
        break;
    case Action::NextCalibrationWeight: {
        const auto next =
            std::upper_bound(CalibrationWeights.begin(), CalibrationWeights.end(), s.CalibrationWeight);
        s.CalibrationWeight = next == CalibrationWeights.end() ? CalibrationWeights.front() : *next;
        break;
    }
    case Action::StartPlace:
        StartTimer(Timer::CalibrationPlace, CalibrationStepTime);
        break;
    case Action::FinishCalibration: {
        const double zero = (static_cast<double>(s.RawValue1) + s.RawValue2) / 2;
        const double loaded = (static_cast<double>(s.RawValue3) + s.RawValue4) / 2;
        if (s.CalibrationWeight > 0 && loaded > zero) {
            ScaleZero = zero;
            ScaleCountsPerUnit = (loaded - zero) / s.CalibrationWeight;
        }
        break;
    }
    }
}

void MachineModel::SetDuringFill(char key)
{
    // Set is refused while filling; a short press on "not allowed" goes back to the fill's progress.
    if (key == KeySetShort && NotAllowed && Status.AutoFill)
        ShowScreen(ScreenFilling);
    else
        NotAllowed = true;
}

void MachineModel::StartFill()
{
    // On AUTOFILL the fill stops by itself at the limit; anywhere else the pump runs until Start.
    auto& s = Status;
    const bool automatic = s.MenuItem == ItemAutoFill;
    s.RunState = 1;
    s.AutoFill = automatic;
    s.ManualFill = !automatic;
    s.AutoFillAborted = false;
    s.FillStatus = Code(FillStatus::Started);
    ++s.ContainerNumber;
    FillMs = 0;
    PlaceLoad(ContainerMass); // the operator has put an empty container on the scale
    if (automatic)
        Ending = Dynamics.NextFill();
    ShowScreen(ScreenEntry);
    StartTimer(Timer::PumpStart, PumpDelay);
}

void MachineModel::AbortFill()
{
    Status.AutoFillAborted = Status.AutoFill;
    EndFill(FillStatus::StoppedManual);
    PendingTimer = Timer::None;
    ShowScreen(ScreenEntry);
}

void MachineModel::EndFill(FillStatus status)
{
    auto& s = Status;
    s.RunState = 0;
    s.FillStatus = Code(status);
    s.AutoFill = false;
    s.ManualFill = false;
    Pumping = false;
}

void MachineModel::ShowScreen(int32_t screen)
{
    Screen = screen;
    NotAllowed = false;
}

void MachineModel::StartTimer(Timer timer, std::chrono::milliseconds duration)
{
    PendingTimer = timer;
    TimerLeftMs = static_cast<double>(duration.count());
}

void MachineModel::FireTimer()
{
    auto& s = Status;
    const Timer fired = PendingTimer;
    PendingTimer = Timer::None;
    switch (fired) {
    case Timer::None:
        break;
    case Timer::SelfCheckStage:
        // Until Set is pressed the stages go round: 1, 2, 3, 1, ...
        s.SelfCheckStage = s.SelfCheckStage % 3 + 1;
        s.MenuItem = s.SelfCheckStage - 1;
        StartTimer(Timer::SelfCheckStage, SelfCheckStageTime);
        break;
    case Timer::PumpStart:
        s.FillStatus = Code(FillStatus::Filling);
        Pumping = true;
        if (s.AutoFill)
            ShowScreen(ScreenFilling);
        break;
    case Timer::FinishScreen:
        ShowScreen(ScreenAutoFill);
        break;
    case Timer::CalibrationUnload:
        PlaceLoad(0);
        s.RawValue1 = RawReading();
        s.RawValue2 = RawReading();
        ShowScreen(ScreenCalibrationRawEmpty);
        break;
    case Timer::CalibrationPlace:
        PlaceLoad(s.CalibrationWeight);
        s.RawValue3 = RawReading();
        s.RawValue4 = RawReading();
        ShowScreen(ScreenCalibrationRawLoaded);
        break;
    }
}

void MachineModel::Advance(double ms)
{
    if (PendingTimer != Timer::None)
        TimerLeftMs -= ms;
    if (Pumping)
        Load += FillRatePerSecond * ms / 1000;
    if (Falling > 0) {
        // What is in flight lands as the stream ran: at the pump's rate.
        const double landing = std::min(Falling, FillRatePerSecond * ms / 1000);
        Load += landing;
        Falling -= landing;
    }
    SwingMs += ms;
    if (Status.RunState != 0)
        FillMs += ms;
}

double MachineModel::MsToPumpStop() const
{
    const double stopLoad =
        Status.AutoFill
            ? LoadForReading(static_cast<double>(Status.Tare) + Status.WeightLimit - Dynamics.Allowance())
            : static_cast<double>(ScaleCapacity);
    return std::max(0.0, (stopLoad - Load) * 1000 / FillRatePerSecond);
}

void MachineModel::PumpStopped()
{
    if (Status.AutoFill) {
        // The valve closes ahead of the limit; what is still in flight lands over the next moments.
        // The stop shows first (RunState changes), the result a moment later (ScreenId changes), so
        // that a logger sees both.
        Load = std::max(Load, LoadForReading(static_cast<double>(Status.Tare) + Status.WeightLimit -
                                             Dynamics.Allowance()));
        EndFill(FillStatus::StoppedAuto);
        StartTimer(Timer::FinishScreen, FinishScreenDelay);
        Falling = Ending.InFlight;
        if (Falling <= 0)
            Landed();
    } else {
        // A manual fill that reaches the scale's capacity is cut off.
        Load = ScaleCapacity;
        EndFill(FillStatus::StoppedManual);
    }
}

double MachineModel::MsToLanded() const
{
    return Falling * 1000 / FillRatePerSecond;
}

void MachineModel::Landed()
{
    // The stream's last drop has hit the container: the scale swings, then rests.
    Falling = 0;
    Swing = Ending.SwingAmplitude;
    SwingMs = 0;
}

void MachineModel::PlaceLoad(double load)
{
    // A new load on the scale: nothing of an earlier fill is still falling or swinging.
    Load = load;
    Falling = 0;
    Swing = 0;
}

double MachineModel::ReadingOf(double load) const
{
    return (RawZero + load * RawCountsPerUnit - ScaleZero) / ScaleCountsPerUnit;
}

double MachineModel::LoadForReading(double reading) const
{
    return (reading * ScaleCountsPerUnit + ScaleZero - RawZero) / RawCountsPerUnit;
}

int32_t MachineModel::RawReading()
{
    const double spread = NoiseAmplitude * RawCountsPerUnit;
    std::uniform_real_distribution<double> noise(-spread, spread);
    return static_cast<int32_t>(
        std::lround(RawZero + Load * RawCountsPerUnit + (spread > 0 ? noise(Random) : 0)));
}

void MachineModel::SampleNoise()
{
    std::uniform_int_distribution<int32_t> noise(-NoiseAmplitude, NoiseAmplitude);
    Noise = noise(Random);
}

void MachineModel::Publish()
{
    auto& s = Status;
    s.ScreenId = NotAllowed ? ScreenNotAllowed : Screen;
    s.Weighing = s.MenuItem == ItemWeight && s.SelfCheckStage == 0 && s.RunState == 0;
    s.Weight =
        static_cast<int32_t>(std::lround(ReadingOf(Load) + FillDynamics::SwingAt(Swing, SwingMs))) + Noise;
    // Whole seconds; the small allowance keeps rounding dust from costing a second.
    s.Duration = static_cast<int64_t>(std::floor(FillMs / 1000 + 1e-6));
}
