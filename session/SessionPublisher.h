#pragma once

#include <cstdint>

#include <QDateTime>
#include <QObject>
#include <QString>

#include "model/LocalTime.h"
#include "model/LogRow.h"
#include "session/LocalClock.h"

class LinkSession;
class MqttPublisher;
struct RegisteredFill;

// Publishes what a link session reports: every valid record as a record message, every fill it
// registers as a fill message, and the link's state (connected, device lost, disconnected) with
// the session's weight unit as the retained status. It only listens to the
// session's signals and reads its public state; the link turn pays for building one message.
class SessionPublisher : public QObject
{
    Q_OBJECT

public:
    // run: the id of this start of the program (RecordMessage::NewRunId).
    SessionPublisher(LinkSession& session, MqttPublisher& publisher, QString run, QObject* parent = nullptr);

    // The state for a status line of the session, or empty when the line tells no link state
    // (an error, a key not sent, the disk writing).
    static QString StateOf(const QString& statusText);

    // The sequence number of the last record published, and of the last fill: each series counts
    // from 1 in the run.
    uint64_t LastSeq() const { return Seq; }
    uint64_t LastFillSeq() const { return FillSeq; }

private:
    void OnRowLogged();
    void OnRecordHandled();
    void OnFillRegistered(const RegisteredFill& fill);
    void OnStatusChanged(const QString& text);
    // Hands what was published since the last batch over, once the event loop is back.
    void EndBatchSoon();

    LinkSession& Session;
    MqttPublisher& Publisher;
    const QString Run;
    uint64_t Seq = 0;
    uint64_t FillSeq = 0;
    QString State;
    // The local time with its offset from UTC, looked up once for each second of local time.
    QDateTime WithOffset(const LocalTime& time);

    // The hold mark and time of the row logged in this turn, if one was.
    bool RowLogged = false;
    bool RowHold = false;
    LocalTime RowTime;
    LogRow::Row Row; // the texts the message takes over
    bool BatchEndQueued = false;
    LocalClock Clock; // the time of a record without a row (logging off)
    QDate OffsetDate;
    int OffsetSecond = -1;
    int OffsetFromUtc = 0;
};
