#include "model/LogRow.h"

#include <cstdint>

#include "model/MachineProtocol.h"

namespace LogRow {
namespace {

QString ActionText(const StatusRecord& r)
{
    // Weighing outranks every fill state, an abort outranks the fill it ended.
    if (r.Weighing)
        return QStringLiteral("Weighing");
    if (r.AutoFillAborted)
        return QStringLiteral("Auto fill aborted");
    if (r.AutoFill)
        return QStringLiteral("Auto fill");
    if (r.ManualFill)
        return QStringLiteral("Manual fill");
    return QStringLiteral("Idle");
}

QString FillStatusText(int32_t code)
{
    using MachineProtocol::FillStatus;
    if (const std::optional<FillStatus> status = MachineProtocol::FillStatusOf(code)) {
        switch (*status) {
        case FillStatus::Stopped:
            return QStringLiteral("Stopped");
        case FillStatus::Started:
            return QStringLiteral("Started");
        case FillStatus::Filling:
            return QStringLiteral("Filling");
        case FillStatus::StoppedManual:
            return QStringLiteral("Stopped [manual]");
        case FillStatus::StoppedAuto:
            return QStringLiteral("Stopped [auto]");
        }
    }
    return QStringLiteral("N/A");
}

} // namespace

// Qt's patterns write their digits the same in every locale.
QString TimeText(const LocalTime& time)
{
    if (!time.Date.isValid() || !time.Time.isValid())
        return {};
    return time.Date.toString(u"yyyy-MM-dd") + u' ' + time.Time.toString(u"HH:mm:ss.zzz");
}

const std::array<QString, ColumnCount>& ColumnCaptions()
{
    static const std::array<QString, ColumnCount> Captions = {
        QStringLiteral("TIME"),     QStringLiteral("CONTAINER NUMBER"),
        QStringLiteral("WEIGHT"),   QStringLiteral("WEIGHT TARED"),
        QStringLiteral("TARE"),     QStringLiteral("WEIGHT LIMIT"),
        QStringLiteral("ACTION"),   QStringLiteral("FILL STATUS"),
        QStringLiteral("DURATION"), QStringLiteral("HOLD")};
    return Captions;
}

Row Build(const StatusRecord& record, bool hold, const LocalTime& localTime)
{
    // WEIGHT TARED in 64 bits: the difference of two 32-bit readings can need 33 bits.
    const int64_t weightTared = static_cast<int64_t>(record.Weight) - static_cast<int64_t>(record.Tare);
    return {TimeText(localTime),
            QString::number(record.ContainerNumber),
            QString::number(record.Weight),
            QString::number(weightTared),
            QString::number(record.Tare),
            QString::number(record.WeightLimit),
            ActionText(record),
            FillStatusText(record.FillStatus),
            QString::number(record.Duration),
            hold ? QStringLiteral("true") : QStringLiteral("false")};
}

} // namespace LogRow
