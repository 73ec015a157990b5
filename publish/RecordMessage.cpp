#include "publish/RecordMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <limits>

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

// The integer of a JSON value within [low, high], or none (a fraction, text, out of range).
std::optional<int64_t> IntegerIn(const QJsonValue& value, int64_t low, int64_t high)
{
    // toInteger gives its default back for anything that is not a whole number: two defaults tell.
    const qint64 integer = value.toInteger(0);
    if (integer != value.toInteger(1) || integer < low || integer > high)
        return std::nullopt;
    return integer;
}

bool RunIdIsPlain(const QString& run)
{
    if (run.isEmpty() || run.size() > 64)
        return false;
    return std::all_of(run.begin(), run.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-';
    });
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

std::optional<ParsedRecord> ParseRecord(const QByteArray& json, QString& why)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        why = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QJsonObject message = document.object();
    ParsedRecord parsed;
    parsed.Run = message.value(QStringLiteral("run")).toString();
    if (!RunIdIsPlain(parsed.Run)) {
        why = QStringLiteral("no plain run id");
        return std::nullopt;
    }
    const std::optional<int64_t> seq =
        IntegerIn(message.value(QStringLiteral("seq")), 1, std::numeric_limits<int64_t>::max());
    if (!seq) {
        why = QStringLiteral("no sequence number");
        return std::nullopt;
    }
    parsed.Seq = uint64_t(*seq);
    // "yyyy-MM-ddTHH:mm:ss.zzz" and the offset: the first 23 characters are the log row's time.
    const QString time = message.value(QStringLiteral("time")).toString();
    parsed.Time.Date = QDate::fromString(time.left(10), QStringLiteral("yyyy-MM-dd"));
    parsed.Time.Time = QTime::fromString(time.mid(11, 12), QStringLiteral("HH:mm:ss.zzz"));
    if (time.size() < 23 || time.at(10) != u'T' || !parsed.Time.Date.isValid() || !parsed.Time.Time.isValid()) {
        why = QStringLiteral("no time");
        return std::nullopt;
    }
    const QJsonValue hold = message.value(QStringLiteral("hold"));
    if (!hold.isBool()) {
        why = QStringLiteral("no hold mark");
        return std::nullopt;
    }
    parsed.Hold = hold.toBool();

    const QJsonArray fields = message.value(QStringLiteral("fields")).toArray();
    if (fields.size() != 21) {
        why = QStringLiteral("not 21 fields");
        return std::nullopt;
    }
    constexpr int64_t Min32 = std::numeric_limits<int32_t>::min();
    constexpr int64_t Max32 = std::numeric_limits<int32_t>::max();
    constexpr int64_t Min64 = std::numeric_limits<int64_t>::min();
    constexpr int64_t Max64 = std::numeric_limits<int64_t>::max();
    StatusRecord& r = parsed.Record;
    bool ok = true;
    const auto wide = [&](int index, int64_t& into) {
        const std::optional<int64_t> value = IntegerIn(fields.at(index), Min64, Max64);
        ok = ok && value;
        into = value.value_or(0);
    };
    const auto narrow = [&](int index, int32_t& into) {
        const std::optional<int64_t> value = IntegerIn(fields.at(index), Min32, Max32);
        ok = ok && value;
        into = int32_t(value.value_or(0));
    };
    const auto flag = [&](int index, bool& into) {
        const std::optional<int64_t> value = IntegerIn(fields.at(index), 0, 1);
        ok = ok && value;
        into = value.value_or(0) == 1;
    };
    wide(0, r.ContainerNumber);
    narrow(1, r.Weight);
    narrow(2, r.Tare);
    narrow(3, r.WeightLimit);
    narrow(4, r.FillStatus);
    flag(5, r.ManualFill);
    flag(6, r.Weighing);
    flag(7, r.AutoFill);
    flag(8, r.AutoFillAborted);
    narrow(9, r.SelfCheckStage);
    narrow(10, r.RunState);
    narrow(11, r.MenuItem);
    narrow(12, r.ScreenId);
    wide(13, r.Duration);
    narrow(14, r.SavedLimit);
    narrow(15, r.LoadableLimit);
    narrow(16, r.RawValue1);
    narrow(17, r.RawValue2);
    narrow(18, r.RawValue3);
    narrow(19, r.RawValue4);
    narrow(20, r.CalibrationWeight);
    if (!ok) {
        why = QStringLiteral("a field is not a number of its range");
        return std::nullopt;
    }
    return parsed;
}

QByteArray Status(const QString& state, const QDateTime& since)
{
    const QJsonObject message{{QStringLiteral("state"), state}, {QStringLiteral("since"), TimeText(since)}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

QByteArray LastWill()
{
    const QJsonObject message{{QStringLiteral("state"), StateOffline}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

std::optional<QString> MachineIdProblem(const QString& machineId)
{
    if (machineId.contains(u'/'))
        return QStringLiteral("The machine id \"%1\" holds '/': it must be a single topic level")
            .arg(machineId);
    if (std::optional<QString> problem = LevelTextProblem(machineId, QStringLiteral("The machine id")))
        return problem;
    // A collector keeps each machine's files in a directory of this name.
    if (machineId == u"." || machineId == u"..")
        return QStringLiteral("The machine id \"%1\" cannot name a directory").arg(machineId);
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
