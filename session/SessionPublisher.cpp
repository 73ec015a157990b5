#include "session/SessionPublisher.h"

#include "publish/MqttPublisher.h"
#include "publish/RecordMessage.h"
#include "session/LinkSession.h"

namespace {

constexpr int TimeColumn = 0;
constexpr int HoldColumn = 9;

} // namespace

SessionPublisher::SessionPublisher(LinkSession& session, MqttPublisher& publisher, QString run, QObject* parent)
    : QObject(parent), Session(session), Publisher(publisher), Run(std::move(run))
{
    connect(&Session, &LinkSession::RowLogged, this, &SessionPublisher::OnRowLogged);
    connect(&Session, &LinkSession::RecordHandled, this, &SessionPublisher::OnRecordHandled);
    connect(&Session, &LinkSession::StatusChanged, this, &SessionPublisher::OnStatusChanged);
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
    // The session's row is the only place the hold mark of this record survives (the mark is
    // cleared once the row is built), and its time is the row's: read both from the row, now,
    // before a save in the same turn takes the row out of the table.
    const LogRow::Row& row = Session.LogRows().Rows().back();
    RowHold = row[HoldColumn] == u"true";
    RowTime = QDateTime::fromString(row[TimeColumn], QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

void SessionPublisher::OnRecordHandled()
{
    // Without logging no row is made: no hold mark, and the time is taken here.
    const QDateTime time = RowTime.isValid() ? RowTime : QDateTime::currentDateTime();
    Publisher.PublishRecord(RecordMessage::Record(Run, ++Seq, time, Session.Decoded.Record, RowHold));
    RowHold = false;
    RowTime = QDateTime();
}

void SessionPublisher::OnStatusChanged(const QString& text)
{
    const QString state = StateOf(text);
    if (state.isEmpty() || state == State)
        return;
    State = state;
    Publisher.PublishStatus(state);
}
