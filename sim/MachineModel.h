#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "model/MachineProtocol.h"
#include "model/StatusRecord.h"
#include "sim/FillDynamics.h"

// A simulated filling machine: its keys, its clock and the status record it streams. It knows
// nothing of ports or windows; the pty tool and the tests drive it with Press and Tick.
//
// Beyond the menu and screens of model/MachineProtocol.h, it simulates a scale (raw sensor counts turned into
// a reading by the calibration, plus a little seeded noise) and a pump that fills at a steady rate.
// An automatic fill ends as on a real machine (FillDynamics): the valve closes ahead of the limit, the
// material in flight lands after it, and the reading swings for a moment before it rests.
// Key presses are chosen so that a logger inferring keys from successive records sees the right one:
// a Set that confirms leads to a screen of MachineProtocol::SetLongScreens, every other Set that acts
// changes ScreenId (or repeats an action on the screen the previous Set short led to), and Start
// always changes RunState and goes back to the entry's own screen.
class MachineModel
{
public:
    struct Options
    {
        uint32_t Seed = 1;          // seeds the noise and the fills, so that a run can be repeated exactly
        int32_t NoiseAmplitude = 1; // the reading wanders by up to this many units either way
        bool SelfCheck = true;      // power on into the self-check, which waits for Set
        bool ExactFills = false;    // automatic fills stop exactly at the limit, nothing in flight, no swing
    };

    // The simulated machine's figures, in weight units and milliseconds.
    static constexpr int32_t DefaultLimit = 1000;
    static constexpr int32_t MinLimit = 1; // a limit of 0 would leave the fill percentage undefined
    static constexpr int32_t ScaleCapacity = 20000;
    static constexpr double ContainerMass = 150;
    static constexpr double FillRatePerSecond = 100;
    static constexpr std::array<int32_t, 6> CalibrationWeights{100, 200, 500, 1000, 2000, 5000};
    static constexpr int32_t DefaultCalibrationWeight = 500;
    static constexpr double RawZero = 84213;       // sensor counts of the empty scale
    static constexpr double RawCountsPerUnit = 42; // sensor counts per weight unit
    static constexpr std::chrono::milliseconds SelfCheckStageTime{2000};
    static constexpr std::chrono::milliseconds PumpDelay{500};
    static constexpr std::chrono::milliseconds FinishScreenDelay{1000};
    static constexpr std::chrono::milliseconds CalibrationStepTime{10000};

    MachineModel();
    explicit MachineModel(const Options& options);

    // Obeys one key byte: '1' Start, '2' Menu, '3' Set short, '4' Set long. Other bytes are ignored.
    void Press(char key);
    // Lets time pass: the self-check, the fills and the timed calibration steps move on, and the
    // reading takes a new noise sample.
    void Tick(std::chrono::milliseconds elapsed);

    // The status record: "#", the 21 fields joined by ",", "$", CR LF.
    std::string Record() const;
    // The reported fields.
    const StatusRecord& State() const { return Status; }

private:
    enum class Timer
    {
        None,
        SelfCheckStage,    // the self-check moves to its next stage
        PumpStart,         // a started fill begins to pour
        FinishScreen,      // a finished automatic fill shows its result
        CalibrationUnload, // step 1 takes its raw readings
        CalibrationPlace   // step 3 takes its raw readings
    };
    enum class Action
    {
        None,
        ToggleTare,
        ChangeLimit,
        SaveLimit,
        LoadLimit,
        ResetMemory,
        StartUnload,
        NextCalibrationWeight,
        StartPlace,
        FinishCalibration
    };
    struct Transition
    {
        int32_t Item;
        int32_t From; // AnyScreen, or the screen shown
        char Key;
        int32_t To;
        Action Act;
    };
    // What Set does outside the self-check and fills; the first matching row applies.
    static const Transition SetTransitions[];
    static const Transition* FindTransition(int32_t item, int32_t screen, char key);

    void EndSelfCheck();
    void NextEntry();
    void ApplySet(char key);
    void Perform(Action action);
    void SetDuringFill(char key);
    void StartFill();
    void AbortFill();
    void EndFill(MachineProtocol::FillStatus status);

    void ShowScreen(int32_t screen);
    void StartTimer(Timer timer, std::chrono::milliseconds duration);
    void FireTimer();
    void Advance(double ms);
    double MsToPumpStop() const;
    void PumpStopped();
    double MsToLanded() const;
    void Landed();
    void PlaceLoad(double load);

    double ReadingOf(double load) const;
    double LoadForReading(double reading) const;
    int32_t RawReading();
    void SampleNoise();
    void Publish();

    StatusRecord Status;
    int32_t Screen = 0;      // the screen of the current entry; ScreenId shows ScreenNotAllowed instead while
    bool NotAllowed = false; // the last Set was refused
    Timer PendingTimer = Timer::None;
    double TimerLeftMs = 0;
    bool Pumping = false;
    double FillMs = 0; // length of the current or last fill
    double Load = 0;   // what lies on the scale, in weight units
    FillDynamics Dynamics;
    FillDynamics::FillEnd Ending; // how the current or last automatic fill ends
    double Falling = 0;           // material that left the closed valve and has yet to land
    double Swing = 0;             // amplitude of the scale's settling swing, 0 while it rests
    double SwingMs = 0;           // time since the swing began
    double ScaleZero = RawZero;
    double ScaleCountsPerUnit = RawCountsPerUnit;
    std::mt19937 Random;
    int32_t NoiseAmplitude;
    int32_t Noise = 0;
};
