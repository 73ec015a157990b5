#pragma once

#include <cstdint>
#include <optional>

#include <QtGlobal>

#include "model/Fill.h"
#include "model/LocalTime.h"
#include "model/MachineProtocol.h"
#include "model/SettleWindow.h"
#include "model/StatusRecord.h"

// Finds the fills in the stream of handled records and gives each one out once it is complete.
//
// A fill starts when FillStatus enters Started or Filling, and a new ContainerNumber while one runs
// starts another (the one before is given out unfinished). It ends at "Stopped [manual]" or
// "Stopped [auto]"; its kind, target (WeightLimit) and duration come from that record. Its net weight
// is then taken from the scale once it has settled (SettleWindow), or, if it has not settled within
// the settle timeout of the stop or by the time the next fill starts, the last net weight is taken
// and the fill is marked not settled. A plain "Stopped" while a fill runs ends it unfinished: the
// machine has not said how it ended. Records whose FillStatus is none of the five states are
// ignored, but for their Hold mark.
//
// The detector measures the settle time and its timeout on the times it is given, which must never
// go back (a steady clock). A caller that also needs the wall-clock times of a fill, which may go
// back (a clock set back at the end of summer time), gives each record's wall time beside its
// steady time and gets the wall times of the fill's first and last records with the fill.
class FillDetector
{
public:
    struct Options
    {
        int64_t SettleBand = 2;                 // weight units between the lowest and the highest reading
        qint64 SettleMsecs = 1000;              // how long the readings must stay within the band
        qint64 SettleTimeoutMsecs = 5000;       // after the stop, the net weight is taken settled or not
        std::optional<FillTolerance> Tolerance; // none: no fill gets a result
    };

    FillDetector();
    explicit FillDetector(const Options& options);

    // Takes one handled record, its handling time (not before the previous record's) and whether its
    // log row was held; gives out the fill this record completes, if any.
    std::optional<Fill> Add(const StatusRecord& record, qint64 timeMsecs, bool held);
    // The connection has ended or the device is lost: gives out the fill under way (unfinished) or
    // the one waiting for the scale to settle (not settled), so no fill is dropped.
    std::optional<Fill> Finish();

    // A fill with the local wall times of its first record and of its last (the stop record, or the
    // last one seen for an unfinished fill), as the caller gave them.
    struct StampedFill
    {
        ::Fill Fill;
        LocalTime Start;
        LocalTime End;

        friend bool operator==(const StampedFill&, const StampedFill&) = default;
    };
    // As Add and Finish, with each record's local wall time carried along; timeMsecs stays the
    // steady time the settling is measured on.
    std::optional<StampedFill> Add(const StatusRecord& record, qint64 timeMsecs, const LocalTime& wallTime,
                                   bool held);
    std::optional<StampedFill> FinishStamped();

    // The tolerance of the fills given out from now on.
    void SetTolerance(std::optional<FillTolerance> tolerance) { Config.Tolerance = tolerance; }

private:
    enum class Phase
    {
        Idle,
        Running, // a fill is under way
        Settling // a fill has stopped; its net weight waits for the scale to settle
    };

    std::optional<Fill> Take(const StatusRecord& record, qint64 timeMsecs, const LocalTime& wallTime, bool held);
    std::optional<StampedFill> Stamped(const std::optional<Fill>& fill) const;
    void Begin(const StatusRecord& record, qint64 timeMsecs, const LocalTime& wallTime, bool held);
    void Follow(const StatusRecord& record, qint64 timeMsecs, const LocalTime& wallTime, bool held);
    void Stop(const StatusRecord& record, MachineProtocol::FillStatus state, qint64 timeMsecs, const LocalTime& wallTime, bool held);
    std::optional<Fill> Settle(qint64 timeMsecs, int64_t netWeight);
    Fill GiveOut();

    Options Config;
    Phase Now = Phase::Idle;
    Fill Current;
    LocalTime CurrentStart; // the wall times of the fill under way
    LocalTime CurrentEnd;
    LocalTime GivenStart; // the wall times of the fill given out last
    LocalTime GivenEnd;
    SettleWindow Window;
};
