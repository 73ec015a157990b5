#pragma once

#include <cstdint>
#include <optional>

// The machine's fill states, as the status record's FillStatus carries them.
enum class FillState : int32_t
{
    Stopped = 0,
    Started = 1,
    Filling = 2,
    StoppedManual = 3, // "Stopped [manual]": Start pressed during the fill, or a manual fill cut off
    StoppedAuto = 4    // "Stopped [auto]": an automatic fill reached its limit
};

// The state a FillStatus code stands for; no state for any code outside 0 to 4.
constexpr std::optional<FillState> FillStateOf(int32_t fillStatus)
{
    if (fillStatus < static_cast<int32_t>(FillState::Stopped) ||
        fillStatus > static_cast<int32_t>(FillState::StoppedAuto))
        return std::nullopt;
    return static_cast<FillState>(fillStatus);
}

// A fill is under way in this state.
constexpr bool IsRunning(FillState state)
{
    return state == FillState::Started || state == FillState::Filling;
}

// A fill has ended in this state, and the state says how.
constexpr bool IsFillEnd(FillState state)
{
    return state == FillState::StoppedManual || state == FillState::StoppedAuto;
}
