#pragma once

#include <cstdint>

#include <QDateTime>
#include <QObject>
#include <QString>

#include "link/LinkState.h"
#include "model/LocalTime.h"
#include "model/RowStamp.h"

struct StatusRecord;

class LinkSession;
class MqttPublisher;
struct RegisteredFill;

// Publishes what a link session reports: every valid record as a record message, every fill it
// registers as a fill message, and the link's state (connected, device lost, disconnected) with
// the session's weight unit as the retained status. It only listens to the session's typed
// events; the link turn pays for building one message.
class SessionPublisher : public QObject
{
    Q_OBJECT

public:
    // run: the id of this start of the program (RecordMessage::NewRunId).
    SessionPublisher(LinkSession& session, MqttPublisher& publisher, QString run, QObject* parent = nullptr);

    // The status message's name of a link state.
    static QString StateName(LinkState state);

    // The sequence number of the last record published, and of the last fill: each series counts
    // from 1 in the run.
    uint64_t LastSeq() const { return Seq; }
    uint64_t LastFillSeq() const { return FillSeq; }

private:
    void OnRecordHandled(const StatusRecord& record, const RowStamp& stamp);
    void OnFillRegistered(const RegisteredFill& fill);
    void OnLinkStateChanged(LinkState state);
    // Hands what was published since the last batch over, once the event loop is back: the
    // session's whole batch of records goes to the publisher's thread at once.
    void EndBatchSoon();

    LinkSession& Session;
    MqttPublisher& Publisher;
    const QString Run;
    uint64_t Seq = 0;
    uint64_t FillSeq = 0;
    // The local time with its offset from UTC, looked up once for each second of local time.
    QDateTime WithOffset(const LocalTime& time);
    bool BatchEndQueued = false;
    QDate OffsetDate;
    int OffsetSecond = -1;
    int OffsetFromUtc = 0;
};
