#include "publish/RecordMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include "model/LogRow.h"

namespace RecordMessage {
namespace {

// The log row's column indexes of the texts the message takes over.
constexpr int ActionColumn = 6;
constexpr int FillStatusColumn = 7;

// JSON numbers are doubles: every value a record holds (32-bit fields, their 33-bit difference and
// the 64-bit container number and duration as the machine sends them) stays exact up to 2^53.
QJsonValue Number(int64_t value)
{
    return QJsonValue(static_cast<qint64>(value));
}

QJsonArray Fields(const StatusRecord& r)
{
    const auto flag = [](bool on) { return QJsonValue(on ? 1 : 0); };
    return QJsonArray{Number(r.ContainerNumber), r.Weight,         r.Tare,           r.WeightLimit,
                      r.FillStatus,              flag(r.ManualFill), flag(r.Weighing), flag(r.AutoFill),
                      flag(r.AutoFillAborted),   r.SelfCheckStage, r.RunState,       r.MenuItem,
                      r.ScreenId,                Number(r.Duration), r.SavedLimit,   r.LoadableLimit,
                      r.RawValue1,               r.RawValue2,      r.RawValue3,      r.RawValue4,
                      r.CalibrationWeight};
}

std::optional<QString> LevelTextProblem(const QString& text, const QString& what)
{
    if (text.isEmpty())
        return what + QStringLiteral(" is empty");
    for (const QChar c : text) {
        if (c == u'+' || c == u'#')
            return what + QStringLiteral(" \"%1\" holds '%2', an MQTT wildcard").arg(text, c);
        if (c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029))
            return what + QStringLiteral(" holds a control character");
    }
    return std::nullopt;
}

} // namespace

QString NewRunId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString TimeText(const QDateTime& time)
{
    const int offset = time.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QChar(u'0')).arg(minutes % 60, 2, 10, QChar(u'0'));
}

QByteArray Record(const QString& run, uint64_t seq, const QDateTime& time, const StatusRecord& record,
                  bool hold)
{
    // The texts come from the log row itself, so the message can never say other than the log.
    const LogRow::Row row = LogRow::Build(record, hold, LocalTime{time.date(), time.time()});
    const QJsonObject message{
        {QStringLiteral("run"), run},
        {QStringLiteral("seq"), static_cast<qint64>(seq)},
        {QStringLiteral("time"), TimeText(time)},
        {QStringLiteral("container"), Number(record.ContainerNumber)},
        {QStringLiteral("weight"), record.Weight},
        {QStringLiteral("netWeight"), Number(static_cast<int64_t>(record.Weight) - record.Tare)},
        {QStringLiteral("tare"), record.Tare},
        {QStringLiteral("weightLimit"), record.WeightLimit},
        {QStringLiteral("action"), row[ActionColumn]},
        {QStringLiteral("fillStatus"), row[FillStatusColumn]},
        {QStringLiteral("duration"), Number(record.Duration)},
        {QStringLiteral("hold"), hold},
        {QStringLiteral("fields"), Fields(record)}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

QByteArray Status(const QString& state, const QDateTime& since)
{
    const QJsonObject message{{QStringLiteral("state"), state}, {QStringLiteral("since"), TimeText(since)}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

std::optional<QString> MachineIdProblem(const QString& machineId)
{
    if (machineId.contains(u'/'))
        return QStringLiteral("The machine id \"%1\" holds '/': it must be a single topic level")
            .arg(machineId);
    if (std::optional<QString> problem = LevelTextProblem(machineId, QStringLiteral("The machine id")))
        return problem;
    return std::nullopt;
}

std::optional<QString> PrefixProblem(const QString& prefix)
{
    if (std::optional<QString> problem = LevelTextProblem(prefix, QStringLiteral("The topic prefix")))
        return problem;
    if (prefix.startsWith(u'/') || prefix.endsWith(u'/') || prefix.contains(QStringLiteral("//")))
        return QStringLiteral("The topic prefix \"%1\" has an empty level").arg(prefix);
    return std::nullopt;
}

QString RecordTopic(const QString& prefix, const QString& machineId)
{
    return prefix + u'/' + machineId + QStringLiteral("/record");
}

QString StatusTopic(const QString& prefix, const QString& machineId)
{
    return prefix + u'/' + machineId + QStringLiteral("/status");
}

} // namespace RecordMessage
