#pragma once

#include <cstdint>
#include <random>

// How an automatic fill ends on a real filling machine. The controller closes the valve ahead of the
// limit by the amount it expects to be still in flight between valve and container; what really is in
// flight varies from fill to fill, and now and then a fill ends well off the limit (a splash, a late
// valve, a thinning stream). Once the material has landed, the scale swings for a moment before it
// rests. All of it comes from a generator of its own, seeded once, so that a seed gives the same
// fills however often the reading is sampled.
class FillDynamics
{
public:
    // What one fill brings after its valve closes.
    struct FillEnd
    {
        double InFlight = 0;       // material still falling when the valve closes, in weight units
        double SwingAmplitude = 0; // how far the reading swings once it has landed, in weight units
    };

    // The figures of the simulated machine, in weight units and milliseconds.
    static constexpr double InFlightAllowance = 30; // the valve closes this far ahead of the limit
    static constexpr double InFlightSpread = 2;     // standard deviation of the in-flight amount
    static constexpr double Tolerance = 10;         // a fill that settles within this of its limit is good
    static constexpr double StrayFillChance = 0.05; // the share of fills that end out of tolerance
    static constexpr double StrayMin = 1.5 * Tolerance; // how far off a stray fill ends, at least ...
    static constexpr double StrayMax = 3 * Tolerance;   // ... and at most
    static constexpr double SwingMin = 6;
    static constexpr double SwingMax = 15;
    static constexpr double SwingPeriodMs = 400;
    static constexpr double SwingDecayMs = 250; // the swing shrinks by e in this time

    // Exact: nothing in flight and no swing, so every fill stops exactly at its limit.
    FillDynamics(uint32_t seed, bool exact);

    // How far ahead of the limit the valve closes.
    double Allowance() const;
    // Draws the figures of the next fill.
    FillEnd NextFill();
    // The swing's part of the reading, ms after the material has landed: it starts from the resting
    // weight, goes up first and dies away.
    static double SwingAt(double amplitude, double ms);

private:
    bool Exact;
    std::mt19937 Random;
};
