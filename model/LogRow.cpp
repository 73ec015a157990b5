#include "model/LogRow.h"

#include <cstdint>

#include <QDate>
#include <QStringView>
#include <QTime>

#include "model/DecimalText.h"

namespace LogRow {
namespace {

// Writes value with at least width digits, backwards from end; returns the new start.
char16_t* WriteDigits(char16_t* end, uint32_t value, int width)
{
    char16_t* p = end;
    do {
        *--p = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
        --width;
    } while (value != 0 || width > 0);
    return p;
}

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

QString FormatTime(const QDateTime& localTime)
{
    if (!localTime.isValid())
        return {};
    int year = 0;
    int month = 0;
    int day = 0;
    localTime.date().getDate(&year, &month, &day);
    const int msecs = localTime.time().msecsSinceStartOfDay();

    // Built back to front: "yyyy-MM-dd HH:mm:ss.zzz" is 23 characters for years 0 to 9999; other
    // years keep their sign and every digit.
    char16_t buffer[32];
    char16_t* const end = buffer + sizeof(buffer) / sizeof(buffer[0]);
    char16_t* p = WriteDigits(end, static_cast<uint32_t>(msecs % 1000), 3);
    *--p = u'.';
    p = WriteDigits(p, static_cast<uint32_t>(msecs / 1000 % 60), 2);
    *--p = u':';
    p = WriteDigits(p, static_cast<uint32_t>(msecs / 60000 % 60), 2);
    *--p = u':';
    p = WriteDigits(p, static_cast<uint32_t>(msecs / 3600000), 2);
    *--p = u' ';
    p = WriteDigits(p, static_cast<uint32_t>(day), 2);
    *--p = u'-';
    p = WriteDigits(p, static_cast<uint32_t>(month), 2);
    *--p = u'-';
    p = WriteDigits(p, year < 0 ? 0u - static_cast<uint32_t>(year) : static_cast<uint32_t>(year), 4);
    if (year < 0)
        *--p = u'-';
    return QStringView(p, end).toString();
}

Row Build(const StatusRecord& record, bool hold, const QDateTime& localTime)
{
    // WEIGHT TARED in 64 bits: the difference of two 32-bit readings can need 33 bits.
    const int64_t weightTared = static_cast<int64_t>(record.Weight) - static_cast<int64_t>(record.Tare);
    return {FormatTime(localTime),
            DecimalText::From(record.ContainerNumber),
            DecimalText::From(record.Weight),
            DecimalText::From(weightTared),
            DecimalText::From(record.Tare),
            DecimalText::From(record.WeightLimit),
            ActionText(record),
            FillStatusText(record.FillStatus),
            DecimalText::From(record.Duration),
            hold ? QStringLiteral("true") : QStringLiteral("false")};
}

} // namespace LogRow
