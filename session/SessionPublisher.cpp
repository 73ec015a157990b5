#include "session/SessionPublisher.h"

#include "publish/MqttPublisher.h"
#include "publish/RecordMessage.h"
#include "session/LinkSession.h"

SessionPublisher::SessionPublisher(LinkSession& session, MqttPublisher& publisher, QString run, QObject* parent)
    : QObject(parent), Session(session), Publisher(publisher), Run(std::move(run))
{
    connect(&Session, &LinkSession::RecordHandled, this, &SessionPublisher::OnRecordHandled);
    connect(&Session, &LinkSession::LinkStateChanged, this, &SessionPublisher::OnLinkStateChanged);
    connect(&Session, &LinkSession::FillRegistered, this, &SessionPublisher::OnFillRegistered);
    OnLinkStateChanged(Session.CurrentState());
}

QString SessionPublisher::StateName(LinkState state)
{
    switch (state) {
    case LinkState::Connected:
        return RecordMessage::StateConnected;
    case LinkState::DeviceLost:
        return RecordMessage::StateDeviceLost;
    case LinkState::Disconnected:
        break;
    }
    return RecordMessage::StateDisconnected;
}

void SessionPublisher::OnRecordHandled(const StatusRecord& record, const RowStamp& stamp)
{
    // The message says what the record's row says, from the row the session built: without a row
    // (logging off) no hold mark.
    const QDateTime time = WithOffset(stamp.Time);
    Publisher.PublishRecord(stamp.Logged
                                ? RecordMessage::Record(Run, ++Seq, time, record, stamp.Hold, Session.LogRows().Rows().back())
                                : RecordMessage::Record(Run, ++Seq, time, record, false));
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

void SessionPublisher::OnLinkStateChanged(LinkState state)
{
    // The records do not repeat the unit: it goes with the state, which a subscriber reads first.
    Publisher.PublishStatus(StateName(state), Session.UnitText());
}
