#pragma once

#include <cstdint>

#include <QStringView>
#include <QtGlobal>

// How a fill was run and how it ended.
enum class FillKind
{
    Auto,       // an automatic fill that stopped by itself at its limit
    Manual,     // a fill the operator ran and stopped
    AutoAborted // an automatic fill the operator stopped before its limit
};

// How a fill's net weight stands against its target and the tolerance around it.
enum class FillResult
{
    None, // no tolerance is set, or the fill never ended
    In,
    Under,
    Over
};

// "Auto fill", "Manual fill" or "Auto fill aborted", the texts the log's ACTION column uses.
constexpr QStringView Name(FillKind kind)
{
    switch (kind) {
    case FillKind::Auto:
        return u"Auto fill";
    case FillKind::Manual:
        break;
    case FillKind::AutoAborted:
        return u"Auto fill aborted";
    }
    return u"Manual fill";
}

// "", "In", "Under" or "Over".
constexpr QStringView Name(FillResult result)
{
    switch (result) {
    case FillResult::None:
        break;
    case FillResult::In:
        return u"In";
    case FillResult::Under:
        return u"Under";
    case FillResult::Over:
        return u"Over";
    }
    return u"";
}

// How far below and above its target a fill's net weight may lie and still be In, in weight units.
struct FillTolerance
{
    int64_t Below = 0;
    int64_t Above = 0;

    friend bool operator==(const FillTolerance&, const FillTolerance&) = default;
};

// One fill of one container, as the record stream showed it. Weights are in the machine's weight
// unit; times are the handling times of the records, in milliseconds on the caller's clock.
struct Fill
{
    int64_t ContainerNumber = 0;
    qint64 StartMsecs = 0; // the first record of the fill
    qint64 EndMsecs = 0;   // the record that stopped it (the last one seen, for an unfinished fill)
    FillKind Kind = FillKind::Manual;
    int32_t Target = 0;      // WeightLimit at the stop
    int64_t NetWeight = 0;   // Weight - Tare once settled, or the last one seen
    int64_t Deviation = 0;   // NetWeight - Target
    int64_t Duration = 0;    // the machine's Duration at the stop, as sent
    bool Settled = false;    // NetWeight was taken from a settled scale
    bool Held = false;       // a row of the fill was held
    bool Unfinished = false; // the fill never reached a stop: the connection ended or the fill was cut short
    FillResult Result = FillResult::None;

    friend bool operator==(const Fill&, const Fill&) = default;
};
