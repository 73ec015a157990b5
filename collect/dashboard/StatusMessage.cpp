#include "collect/dashboard/StatusMessage.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "model/AverageQuantity.h"
#include "publish/RecordMessage.h"

namespace StatusMessage {

std::optional<Parsed> Parse(const QByteArray& json, QString& why)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject()) {
        why = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QJsonObject message = document.object();
    Parsed parsed;
    parsed.State = message.value(QStringLiteral("state")).toString();
    if (parsed.State != RecordMessage::StateConnected && parsed.State != RecordMessage::StateDeviceLost &&
        parsed.State != RecordMessage::StateDisconnected && parsed.State != RecordMessage::StateOffline) {
        why = QStringLiteral("no known state");
        return std::nullopt;
    }
    const QJsonValue since = message.value(QStringLiteral("since"));
    if (!since.isUndefined()) {
        const QDateTime time = QDateTime::fromString(since.toString(), Qt::ISODateWithMs);
        if (!time.isValid()) {
            why = QStringLiteral("a since that is not a time");
            return std::nullopt;
        }
        parsed.Since = time;
    }
    const QString unit = message.value(QStringLiteral("unit")).toString();
    if (AverageQuantity::UnitFromText(unit))
        parsed.Unit = unit;
    return parsed;
}

} // namespace StatusMessage
