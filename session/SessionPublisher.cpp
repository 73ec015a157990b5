#include "session/SessionPublisher.h"

#include "publish/MqttPublisher.h"
#include "publish/RecordMessage.h"
#include "session/LinkSession.h"

SessionPublisher::SessionPublisher(LinkSession& session, MqttPublisher& publisher, QString run, QObject* parent)
    : QObject(parent), Session(session), Publisher(publisher), Run(std::move(run))
{
    connect(&Session, &LinkSession::RowLogged, this, &SessionPublisher::OnRowLogged);
    connect(&Session, &LinkSession::RecordHandled, this, &SessionPublisher::OnRecordHandled);
    connect(&Session, &LinkSession::StatusChanged, this, &SessionPublisher::OnStatusChanged);
    connect(&Session, &LinkSession::FillRegistered, this, &SessionPublisher::OnFillRegistered);
    OnStatusChanged(QStringLiteral("Status : ") + Session.LinkStateText());
}

QString SessionPublisher::StateOf(const QString& statusText)
{
    static const QString Prefix = QStringLiteral("Status : ");
    const auto is = [&](const QString& state) {
        if (!statusText.startsWith(Prefix + state))
            return false;
        const qsizetype end = Prefix.size() + state.size();
        return statusText.size() == end || statusText.at(end) == u' ';
    };
    if (is(QStringLiteral("CONNECTED")))
        return RecordMessage::StateConnected;
    if (is(QStringLiteral("DEVICE LOST")))
        return RecordMessage::StateDeviceLost;
    if (is(QStringLiteral("DISCONNECTED")))
        return RecordMessage::StateDisconnected;
    return {};
}

void SessionPublisher::OnRowLogged()
{
    // The session keeps the row's time and hold mark for this turn: the message says what the row says.
    RowLogged = true;
    RowHold = Session.LastRowHold;
    RowTime = Session.LastRowTime;
    // The row just appended: its texts are the message's, so the row is never built twice.
    Row = Session.LogRows().Rows().back();
}

void SessionPublisher::OnRecordHandled()
{
    // Without logging no row is made: no hold mark, and the time is taken here.
    const LocalTime time = RowLogged ? RowTime : Clock.Now();
    const QDateTime stamp = WithOffset(time);
    Publisher.PublishRecord(RowLogged ? RecordMessage::Record(Run, ++Seq, stamp, Session.Decoded.Record, RowHold, Row)
                                      : RecordMessage::Record(Run, ++Seq, stamp, Session.Decoded.Record, false));
    RowLogged = false;
    EndBatchSoon();
}

void SessionPublisher::EndBatchSoon()
{
    if (std::exchange(BatchEndQueued, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            BatchEndQueued = false;
            Publisher.EndBatch();
        },
        Qt::QueuedConnection);
}

void SessionPublisher::OnFillRegistered(const RegisteredFill& fill)
{
    Publisher.PublishFill(
        RecordMessage::Fill(Run, ++FillSeq, fill.Fill, WithOffset(fill.Start), WithOffset(fill.End), fill.Batch));
    EndBatchSoon();
}

QDateTime SessionPublisher::WithOffset(const LocalTime& time)
{
    const int second = time.Time.msecsSinceStartOfDay() / 1000;
    if (time.Date != OffsetDate || second != OffsetSecond) {
        OffsetDate = time.Date;
        OffsetSecond = second;
        OffsetFromUtc = QDateTime(time.Date, time.Time).offsetFromUtc();
    }
    return QDateTime(time.Date, time.Time, Qt::OffsetFromUTC, OffsetFromUtc);
}

void SessionPublisher::OnStatusChanged(const QString& text)
{
    const QString state = StateOf(text);
    if (state.isEmpty() || state == State)
        return;
    State = state;
    // The records do not repeat the unit: it goes with the state, which a subscriber reads first.
    Publisher.PublishStatus(state, Session.UnitText);
}
