#include "persistence/FillsCsv.h"

#include <QStringList>

#include "model/LogRow.h"
#include "persistence/CsvLog.h"

namespace FillsCsv {

QString FileName(const QString& outputPath, const QString& logStamp, const QString& unitText)
{
    return CsvLog::LogFileName(outputPath, logStamp, unitText + QStringLiteral("-fills"));
}

const QByteArray& HeaderLine()
{
    static const QByteArray header = QByteArrayLiteral(
        "CONTAINER NUMBER,START,END,KIND,TARGET,NET WEIGHT,DEVIATION,RESULT,DURATION,SETTLED,HOLD,BATCH");
    return header;
}

QString KindText(const Fill& fill)
{
    QString text = Name(fill.Kind).toString();
    if (fill.Unfinished)
        text += QStringLiteral(" unfinished");
    return text;
}

QString SafeBatch(QStringView batch)
{
    QString safe = batch.toString();
    for (QChar& c : safe) {
        if (c == u',' || c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u' ';
    }
    return safe;
}

QByteArray Line(const Fill& fill, const LocalTime& start, const LocalTime& end, QStringView batch)
{
    const auto boolText = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    const int64_t deviation = fill.NetWeight - int64_t(fill.Target);
    const QStringList fields = {QString::number(fill.ContainerNumber),
                                LogRow::TimeText(start),
                                LogRow::TimeText(end),
                                KindText(fill),
                                QString::number(fill.Target),
                                QString::number(fill.NetWeight),
                                QString::number(deviation),
                                fill.Unfinished ? QString() : Name(fill.Result).toString(),
                                QString::number(fill.Duration),
                                boolText(fill.Settled && !fill.Unfinished),
                                boolText(fill.Held),
                                SafeBatch(batch)};
    QByteArray line = fields.join(u',').toUtf8();
    line.append('\n');
    return line;
}

} // namespace FillsCsv
