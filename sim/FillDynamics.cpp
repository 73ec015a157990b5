#include "sim/FillDynamics.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// In-tolerance fills keep well inside the tolerance, so that a little scale noise cannot push one out.
constexpr double GoodFillMaxDeviation = 3 * FillDynamics::InFlightSpread;

} // namespace

FillDynamics::FillDynamics(uint32_t seed, bool exact) : Exact(exact)
{
    // Derived from the seed, yet apart from the scale noise's generator, which takes the seed as it is.
    std::seed_seq sequence{seed, uint32_t{0x46696c6c}};
    Random.seed(sequence);
}

double FillDynamics::Allowance() const
{
    return Exact ? 0 : InFlightAllowance;
}

FillDynamics::FillEnd FillDynamics::NextFill()
{
    if (Exact)
        return {};
    // Every figure is drawn on every fill, so each fill takes the same share of the generator.
    std::normal_distribution<double> spread(0, InFlightSpread);
    std::bernoulli_distribution stray(StrayFillChance);
    std::bernoulli_distribution over(0.5);
    std::uniform_real_distribution<double> strayDeviation(StrayMin, StrayMax);
    std::uniform_real_distribution<double> swing(SwingMin, SwingMax);
    const double good = std::clamp(spread(Random), -GoodFillMaxDeviation, GoodFillMaxDeviation);
    const bool isStray = stray(Random);
    const double sign = over(Random) ? 1 : -1;
    const double off = strayDeviation(Random);
    FillEnd end;
    end.InFlight = std::max(0.0, InFlightAllowance + (isStray ? sign * off : good));
    end.SwingAmplitude = swing(Random);
    return end;
}

double FillDynamics::SwingAt(double amplitude, double ms)
{
    if (amplitude == 0 || ms <= 0)
        return 0;
    return amplitude * std::exp(-ms / SwingDecayMs) * std::sin(2 * std::numbers::pi * ms / SwingPeriodMs);
}
