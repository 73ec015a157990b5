#include "model/LogRow.h"

#include <cstdint>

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

QString FillStatusText(int32_t fillStatus)
{
    switch (fillStatus) {
    case 0:
        return QStringLiteral("Stopped");
    case 1:
        return QStringLiteral("Started");
    case 2:
        return QStringLiteral("Filling");
    case 3:
        return QStringLiteral("Stopped [manual]");
    case 4:
        return QStringLiteral("Stopped [auto]");
    default:
        return QStringLiteral("N/A");
    }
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
