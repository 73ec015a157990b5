#include "publish/RecordMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include "publish/JsonWriter.h"

#include <algorithm>
#include <limits>

#include "model/LogRow.h"
#include "model/StatusFields.h"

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

std::optional<QJsonObject> ObjectOf(const QByteArray& json, QString& why)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        why = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return document.object();
}

// The run and seq every message of a series carries.
bool ReadRunAndSeq(const QJsonObject& message, QString& run, uint64_t& seq, QString& why)
{
    run = message.value(QStringLiteral("run")).toString();
    if (!RunIdIsPlain(run)) {
        why = QStringLiteral("no plain run id");
        return false;
    }
    const std::optional<int64_t> number =
        IntegerIn(message.value(QStringLiteral("seq")), 1, std::numeric_limits<int64_t>::max());
    if (!number) {
        why = QStringLiteral("no sequence number");
        return false;
    }
    seq = uint64_t(*number);
    return true;
}

// "+hh:mm" or "-hh:mm" as seconds east of UTC; none for anything else.
std::optional<int> OffsetOf(QStringView text)
{
    if (text.size() != 6 || (text[0] != u'+' && text[0] != u'-') || text[3] != u':')
        return std::nullopt;
    bool hoursOk = false;
    bool minutesOk = false;
    const int hours = text.mid(1, 2).toInt(&hoursOk);
    const int minutes = text.mid(4, 2).toInt(&minutesOk);
    if (!hoursOk || !minutesOk || !text[1].isDigit() || !text[4].isDigit() || hours > 18 || minutes > 59)
        return std::nullopt;
    const int seconds = hours * 3600 + minutes * 60;
    return text[0] == u'-' ? -seconds : seconds;
}

// A time exactly as TimeText writes it, with its offset: the instant, or none.
std::optional<QDateTime> TimeOf(const QJsonValue& value)
{
    const QString text = value.toString();
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid() || time.timeSpec() == Qt::LocalTime || TimeText(time) != text)
        return std::nullopt;
    return time;
}

template <typename Kind, size_t Count>
std::optional<Kind> NamedAs(const QJsonValue& value, const Kind (&kinds)[Count])
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    for (const Kind kind : kinds)
        if (text == Name(kind))
            return kind;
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
                  bool hold, const LogRow::Row& row)
{
    // The texts come from the log row itself, so the message can never say other than the log.
    // The keys in QJsonObject's order (sorted), so the bytes are those QJsonDocument writes.
    JsonWriter json;
    json.Key("action");
    json.String(row[ActionColumn]);
    json.Key("container");
    json.Number(record.ContainerNumber);
    json.Key("duration");
    json.Number(record.Duration);
    json.Key("fields");
    json.Numbers(StatusFields::Values(record));
    json.Key("fillStatus");
    json.String(row[FillStatusColumn]);
    json.Key("hold");
    json.Bool(hold);
    json.Key("netWeight");
    json.Number(static_cast<int64_t>(record.Weight) - record.Tare);
    json.Key("run");
    json.String(run);
    json.Key("seq");
    json.Number(static_cast<qint64>(seq));
    json.Key("tare");
    json.Number(record.Tare);
    json.Key("time");
    if (!json.Time(time))
        json.String(TimeText(time));
    json.Key("weight");
    json.Number(record.Weight);
    json.Key("weightLimit");
    json.Number(record.WeightLimit);
    return json.Finish();
}

QByteArray Record(const QString& run, uint64_t seq, const QDateTime& time, const StatusRecord& record,
                  bool hold)
{
    return Record(run, seq, time, record, hold, LogRow::Build(record, hold, LocalTime{time.date(), time.time()}));
}

std::optional<ParsedRecord> ParseRecord(const QByteArray& json, QString& why)
{
    const std::optional<QJsonObject> object = ObjectOf(json, why);
    ParsedRecord parsed;
    if (!object || !ReadRunAndSeq(*object, parsed.Run, parsed.Seq, why))
        return std::nullopt;
    const QJsonObject& message = *object;
    // "yyyy-MM-ddTHH:mm:ss.zzz" and the offset: the first 23 characters are the log row's time.
    const QString time = message.value(QStringLiteral("time")).toString();
    parsed.Time.Date = QDate::fromString(time.left(10), QStringLiteral("yyyy-MM-dd"));
    parsed.Time.Time = QTime::fromString(time.mid(11, 12), QStringLiteral("HH:mm:ss.zzz"));
    if (time.size() < 23 || time.at(10) != u'T' || !parsed.Time.Date.isValid() || !parsed.Time.Time.isValid()) {
        why = QStringLiteral("no time");
        return std::nullopt;
    }
    parsed.UtcOffsetSeconds = OffsetOf(QStringView(time).mid(23));
    const QJsonValue hold = message.value(QStringLiteral("hold"));
    if (!hold.isBool()) {
        why = QStringLiteral("no hold mark");
        return std::nullopt;
    }
    parsed.Hold = hold.toBool();

    const QJsonArray fields = message.value(QStringLiteral("fields")).toArray();
    if (fields.size() != StatusFields::Count) {
        why = QStringLiteral("not 21 fields");
        return std::nullopt;
    }
    bool ok = true;
    for (const StatusFields::Field& f : StatusFields::Table) {
        const StatusFields::Field::ValueRange range = f.Range();
        const std::optional<int64_t> value = IntegerIn(fields.at(f.Position), range.Lowest, range.Highest);
        ok = ok && value;
        f.StoreIn(parsed.Record, value.value_or(0));
    }
    if (!ok) {
        why = QStringLiteral("a field is not a number of its range");
        return std::nullopt;
    }
    return parsed;
}

QByteArray Fill(const QString& run, uint64_t seq, const ::Fill& fill, const QDateTime& start, const QDateTime& end,
                const QString& batch)
{
    // What the fill's line in the fills file says: an unfinished fill has neither settled nor a result.
    const QJsonObject message{
        {QStringLiteral("run"), run},
        {QStringLiteral("seq"), static_cast<qint64>(seq)},
        {QStringLiteral("container"), Number(fill.ContainerNumber)},
        {QStringLiteral("start"), TimeText(start)},
        {QStringLiteral("end"), TimeText(end)},
        {QStringLiteral("kind"), Name(fill.Kind).toString()},
        {QStringLiteral("target"), fill.Target},
        {QStringLiteral("netWeight"), Number(fill.NetWeight)},
        {QStringLiteral("deviation"), Number(fill.NetWeight - int64_t(fill.Target))},
        {QStringLiteral("result"), fill.Unfinished ? QString() : Name(fill.Result).toString()},
        {QStringLiteral("duration"), Number(fill.Duration)},
        {QStringLiteral("settled"), fill.Settled && !fill.Unfinished},
        {QStringLiteral("hold"), fill.Held},
        {QStringLiteral("unfinished"), fill.Unfinished},
        {QStringLiteral("batch"), batch}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

std::optional<ParsedFill> ParseFill(const QByteArray& json, QString& why)
{
    const std::optional<QJsonObject> object = ObjectOf(json, why);
    ParsedFill parsed;
    if (!object || !ReadRunAndSeq(*object, parsed.Run, parsed.Seq, why))
        return std::nullopt;
    const QJsonObject& message = *object;
    const auto fail = [&](const QString& reason) {
        why = reason;
        return std::nullopt;
    };
    ::Fill& f = parsed.Fill;

    const std::optional<QDateTime> start = TimeOf(message.value(QStringLiteral("start")));
    const std::optional<QDateTime> end = TimeOf(message.value(QStringLiteral("end")));
    if (!start || !end)
        return fail(QStringLiteral("no start or end time with its offset"));
    parsed.Start = {start->date(), start->time()};
    parsed.End = {end->date(), end->time()};
    f.StartMsecs = start->toMSecsSinceEpoch();
    f.EndMsecs = end->toMSecsSinceEpoch();

    static constexpr FillKind Kinds[] = {FillKind::Auto, FillKind::Manual, FillKind::AutoAborted};
    static constexpr FillResult Results[] = {FillResult::None, FillResult::In, FillResult::Under, FillResult::Over};
    const std::optional<FillKind> kind = NamedAs(message.value(QStringLiteral("kind")), Kinds);
    const std::optional<FillResult> result = NamedAs(message.value(QStringLiteral("result")), Results);
    if (!kind || !result)
        return fail(QStringLiteral("no kind or result of a known text"));
    f.Kind = *kind;
    f.Result = *result;

    constexpr int64_t Min64 = std::numeric_limits<int64_t>::min();
    constexpr int64_t Max64 = std::numeric_limits<int64_t>::max();
    const std::optional<int64_t> container = IntegerIn(message.value(QStringLiteral("container")), Min64, Max64);
    const std::optional<int64_t> target = IntegerIn(message.value(QStringLiteral("target")),
                                                    std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max());
    const std::optional<int64_t> netWeight = IntegerIn(message.value(QStringLiteral("netWeight")), Min64, Max64);
    const std::optional<int64_t> deviation = IntegerIn(message.value(QStringLiteral("deviation")), Min64, Max64);
    const std::optional<int64_t> duration = IntegerIn(message.value(QStringLiteral("duration")), Min64, Max64);
    if (!container || !target || !netWeight || !deviation || !duration)
        return fail(QStringLiteral("a number is missing or out of its range"));
    int64_t expected = 0;
    if (__builtin_sub_overflow(*netWeight, *target, &expected) || expected != *deviation)
        return fail(QStringLiteral("the deviation is not netWeight - target"));
    f.ContainerNumber = *container;
    f.Target = int32_t(*target);
    f.NetWeight = *netWeight;
    f.Deviation = *deviation;
    f.Duration = *duration;

    const QJsonValue settled = message.value(QStringLiteral("settled"));
    const QJsonValue hold = message.value(QStringLiteral("hold"));
    const QJsonValue unfinished = message.value(QStringLiteral("unfinished"));
    if (!settled.isBool() || !hold.isBool() || !unfinished.isBool())
        return fail(QStringLiteral("no settled, hold or unfinished mark"));
    f.Settled = settled.toBool();
    f.Held = hold.toBool();
    f.Unfinished = unfinished.toBool();
    if (f.Unfinished && (f.Settled || f.Result != FillResult::None))
        return fail(QStringLiteral("an unfinished fill that is settled or has a result"));

    const QJsonValue batch = message.value(QStringLiteral("batch"));
    if (!batch.isString())
        return fail(QStringLiteral("no batch text"));
    parsed.Batch = batch.toString();
    return parsed;
}

QByteArray Status(const QString& state, const QDateTime& since, const QString& unit)
{
    QJsonObject message{{QStringLiteral("state"), state}, {QStringLiteral("since"), TimeText(since)}};
    if (!unit.isEmpty())
        message.insert(QStringLiteral("unit"), unit);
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

QString FillTopic(const QString& prefix, const QString& machineId)
{
    return prefix + u'/' + machineId + QStringLiteral("/fill");
}

QString StatusTopic(const QString& prefix, const QString& machineId)
{
    return prefix + u'/' + machineId + QStringLiteral("/status");
}


QString ConfirmationTopic(const QString& prefix, const QString& machineId)
{
    return prefix + u'/' + machineId + QStringLiteral("/ack");
}

namespace {

constexpr int64_t MaxSeq = std::numeric_limits<int64_t>::max();

QJsonArray RangesArray(const Confirmed::Ranges& ranges)
{
    QJsonArray array;
    for (const auto& [first, last] : ranges)
        array.append(QJsonArray{Number(int64_t(first)), Number(int64_t(last))});
    return array;
}

std::optional<Confirmed::Ranges> RangesOf(const QJsonValue& value)
{
    if (!value.isArray() || value.toArray().size() > qsizetype(ConfirmedRangesKept))
        return std::nullopt;
    Confirmed::Ranges ranges;
    for (const QJsonValue& item : value.toArray()) {
        const QJsonArray pair = item.toArray();
        const std::optional<int64_t> first = pair.size() == 2 ? IntegerIn(pair[0], 1, MaxSeq) : std::nullopt;
        const std::optional<int64_t> last = first ? IntegerIn(pair[1], *first, MaxSeq) : std::nullopt;
        if (!last || (!ranges.empty() && uint64_t(*first) <= ranges.back().second))
            return std::nullopt;
        ranges.emplace_back(uint64_t(*first), uint64_t(*last));
    }
    return ranges;
}

} // namespace

QByteArray Confirmation(const Confirmed& confirmed)
{
    const QJsonObject object{{QStringLiteral("run"), confirmed.Run},
                             {QStringLiteral("records"), RangesArray(confirmed.Records)},
                             {QStringLiteral("fills"), RangesArray(confirmed.Fills)}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Confirmed> ParseConfirmation(const QByteArray& json, QString& why)
{
    const std::optional<QJsonObject> object = ObjectOf(json, why);
    if (!object)
        return std::nullopt;
    Confirmed confirmed;
    confirmed.Run = object->value(QStringLiteral("run")).toString();
    if (!RunIdIsPlain(confirmed.Run)) {
        why = QStringLiteral("no plain run id");
        return std::nullopt;
    }
    std::optional<Confirmed::Ranges> records = RangesOf(object->value(QStringLiteral("records")));
    std::optional<Confirmed::Ranges> fills = RangesOf(object->value(QStringLiteral("fills")));
    if (!records || !fills) {
        why = QStringLiteral("no ranges of seqs in ascending order");
        return std::nullopt;
    }
    confirmed.Records = std::move(*records);
    confirmed.Fills = std::move(*fills);
    return confirmed;
}

std::optional<std::pair<QString, uint64_t>> RunAndSeqOf(const QByteArray& json)
{
    QString why;
    const std::optional<QJsonObject> object = ObjectOf(json, why);
    QString run;
    uint64_t seq = 0;
    if (!object || !ReadRunAndSeq(*object, run, seq, why))
        return std::nullopt;
    return std::pair{run, seq};
}

} // namespace RecordMessage
