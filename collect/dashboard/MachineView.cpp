#include "collect/dashboard/MachineView.h"

#include <algorithm>

#include <QJsonArray>

#include "model/DisplayRenderer.h"
#include "model/StatusFields.h"

namespace {

QJsonValue Optional(const std::optional<double>& value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue Optional(const std::optional<int64_t>& value)
{
    return value ? QJsonValue(static_cast<qint64>(*value)) : QJsonValue(QJsonValue::Null);
}

QString ReceivedText(qint64 msecs)
{
    return RecordMessage::TimeText(QDateTime::fromMSecsSinceEpoch(msecs));
}

QJsonObject RecordJson(const RecordMessage::ParsedRecord& parsed, qint64 receivedMsecs)
{
    const StatusRecord& r = parsed.Record;
    QJsonObject json{{QStringLiteral("run"), parsed.Run},
                     {QStringLiteral("seq"), static_cast<qint64>(parsed.Seq)},
                     {QStringLiteral("time"), parsed.Time.Date.toString(QStringLiteral("yyyy-MM-dd")) + u' ' +
                                                  parsed.Time.Time.toString(QStringLiteral("HH:mm:ss.zzz"))},
                     {QStringLiteral("received"), ReceivedText(receivedMsecs)},
                     {QStringLiteral("netWeight"), static_cast<qint64>(DisplayRenderer::NetWeight(r))},
                     {QStringLiteral("hold"), parsed.Hold}};
    // The fields the record message names, under the same names.
    for (const StatusFields::Field& field : StatusFields::Table) {
        if (!field.MessageKey.empty())
            json.insert(QLatin1String(field.MessageKey.data(), qsizetype(field.MessageKey.size())),
                        static_cast<qint64>(field.ValueIn(r)));
    }
    return json;
}

QJsonObject FillJson(const Fill& fill, const QString& batch, qint64 receivedMsecs)
{
    return {{QStringLiteral("container"), static_cast<qint64>(fill.ContainerNumber)},
            {QStringLiteral("kind"), Name(fill.Kind).toString()},
            {QStringLiteral("target"), fill.Target},
            {QStringLiteral("netWeight"), static_cast<qint64>(fill.NetWeight)},
            {QStringLiteral("deviation"), static_cast<qint64>(fill.Deviation)},
            {QStringLiteral("result"), Name(fill.Result).toString()},
            {QStringLiteral("duration"), static_cast<qint64>(fill.Duration)},
            {QStringLiteral("settled"), fill.Settled},
            {QStringLiteral("unfinished"), fill.Unfinished},
            {QStringLiteral("batch"), batch},
            {QStringLiteral("received"), ReceivedText(receivedMsecs)}};
}

QJsonObject StatisticsJson(const FillStatistics& s, const QString& batch)
{
    return {{QStringLiteral("batch"), batch},
            {QStringLiteral("count"), static_cast<qint64>(s.Count())},
            {QStringLiteral("mean"), Optional(s.Mean())},
            {QStringLiteral("standardDeviation"), Optional(s.StandardDeviation())},
            {QStringLiteral("min"), Optional(s.Min())},
            {QStringLiteral("max"), Optional(s.Max())},
            {QStringLiteral("meanDeviation"), Optional(s.MeanDeviation())},
            {QStringLiteral("under"), static_cast<qint64>(s.UnderCount())},
            {QStringLiteral("over"), static_cast<qint64>(s.OverCount())},
            {QStringLiteral("notSettled"), static_cast<qint64>(s.NotSettledCount())},
            {QStringLiteral("aborted"), static_cast<qint64>(s.AbortedCount())},
            {QStringLiteral("unfinished"), static_cast<qint64>(s.UnfinishedCount())}};
}

} // namespace

MachineView::MachineView(const QString& id) : Id(id) {}

void MachineView::AddRecord(const RecordMessage::ParsedRecord& record, const QString& unitText,
                            qint64 receivedMsecs)
{
    // The key last pressed is not published: it is inferred from the change between records, as
    // the logger infers it, so the same records show the same display.
    Keys.PrevRunState = Keys.Record.RunState;
    Keys.PrevMenuItem = Keys.Record.MenuItem;
    Keys.PrevScreenId = Keys.Record.ScreenId;
    Keys.Record = record.Record;
    RecordDecoder::InferLastKey(Keys);
    Unit = unitText.isEmpty() ? StatusUnit : unitText;
    const DisplayDecision d = DisplayRenderer::Render(record.Record, Keys.LastKey, Unit, SelfCheckMemory, false);
    SelfCheckMemory = d.SelfCheckMemory;
    Line1 = d.Line1;
    Line2 = d.Line2;
    if (d.Colour != PanelColour::Unchanged)
        Red = d.Colour == PanelColour::Red;
    LastRecord = record;
    LastRecordReceived = receivedMsecs;
    LastMessage = std::max(LastMessage, receivedMsecs);
    Rate.Add(receivedMsecs);
    Weights.Add(receivedMsecs, DisplayRenderer::NetWeight(record.Record));
}

void MachineView::SetStatus(const StatusMessage::Parsed& status, qint64 receivedMsecs)
{
    State = status.State;
    Since = status.Since;
    if (status.Unit)
        StatusUnit = *status.Unit;
    StateReceived = receivedMsecs;
    LastMessage = std::max(LastMessage, receivedMsecs);
}

void MachineView::AddFill(const Fill& fill, const QString& batch, qint64 receivedMsecs)
{
    if (batch != Batch) {
        Batch = batch;
        Statistics = FillStatistics();
    }
    Statistics.Add(fill);
    LastFill = fill;
    LastFillReceived = receivedMsecs;
    LastMessage = std::max(LastMessage, receivedMsecs);
}

bool MachineView::Quiet(qint64 nowMsecs, qint64 quietAfterMsecs) const
{
    if (State != RecordMessage::StateConnected)
        return false;
    const qint64 heardOf = LastRecord ? std::max(LastRecordReceived, StateReceived) : StateReceived;
    return nowMsecs - heardOf > quietAfterMsecs;
}

QJsonObject MachineView::Json(qint64 nowMsecs, qint64 quietAfterMsecs,
                              std::optional<qint64> pointsAfterMsecs) const
{
    QJsonObject json{
        {QStringLiteral("id"), Id},
        {QStringLiteral("state"), State},
        {QStringLiteral("since"), Since ? QJsonValue(RecordMessage::TimeText(*Since)) : QJsonValue()},
        {QStringLiteral("stateReceived"), StateReceived ? QJsonValue(ReceivedText(StateReceived)) : QJsonValue()},
        {QStringLiteral("rate"), Rate.PerSecond(nowMsecs)},
        {QStringLiteral("quiet"), Quiet(nowMsecs, quietAfterMsecs)},
        {QStringLiteral("unit"), Unit},
        {QStringLiteral("display"), LastRecord ? QJsonValue(QJsonObject{{QStringLiteral("line1"), Line1},
                                                                        {QStringLiteral("line2"), Line2},
                                                                        {QStringLiteral("red"), Red}})
                                               : QJsonValue()},
        {QStringLiteral("lastRecord"), LastRecord ? QJsonValue(RecordJson(*LastRecord, LastRecordReceived)) : QJsonValue()},
        {QStringLiteral("lastFill"), LastFill ? QJsonValue(FillJson(*LastFill, Batch, LastFillReceived)) : QJsonValue()},
        {QStringLiteral("statistics"), LastFill ? QJsonValue(StatisticsJson(Statistics, Batch)) : QJsonValue()}};

    // Points as [msecs, net weight] pairs, none older than the span before now.
    const qint64 from = std::max(nowMsecs - WeightHistory::SpanMsecs, pointsAfterMsecs.value_or(-1) + 1);
    QJsonArray points;
    for (const WeightHistory::Point& p : Weights.Points()) {
        if (p.Msecs >= from)
            points.append(QJsonArray{p.Msecs, static_cast<qint64>(p.NetWeight)});
    }
    json.insert(pointsAfterMsecs ? QStringLiteral("points") : QStringLiteral("history"), points);
    return json;
}
