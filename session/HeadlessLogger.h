#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QObject>
#include <QString>
#include <QTimer>

#include "publish/MqttSettings.h"
#include "session/LinkOptions.h"
#include "session/LinkSession.h"
#include "session/RecurringCondition.h"
#include "session/SessionMqtt.h"

// One machine logged without windows: the link session with its options, its status changes and
// messages told as lines (never one per record: what can recur with every record is told when it
// starts, now and then while it lasts and when it ends, with counts), a missing device waited for,
// and an orderly end that saves every row it can.
class HeadlessLogger : public QObject
{
    Q_OBJECT

public:
    // tell: where the lines go (standard error in the program).
    HeadlessLogger(LinkOptions options, QString unitText, std::function<void(const QString&)> tell,
                   QObject* parent = nullptr);

    // Connects, or tells why not and tries again every RetryInterval while the port cannot be
    // opened. An output directory that cannot be used ends the run (status 1), and so does a port
    // name that cannot be a port (status 2, as other options that cannot run).
    void Start();
    // Disconnects (which saves the rows), saves what a failed save left once more, waits until the
    // log is on the disk and ends the run: status 0, or 1 when rows were lost.
    void Stop();

    // Before Start: publishes every record and the link's state over MQTT as well; its connection's
    // changes are told as lines. The error for the operator, or empty.
    QString StartPublishing(const MqttSettings& settings, const QString& workingDirectory);

    LinkSession& Session() { return Link; }
    // While publishing.
    SessionMqtt* Mqtt() { return Publishing.get(); }

    std::chrono::milliseconds RetryInterval{1000};
    // How long Stop waits for the disconnect step before it lets go of the port itself.
    std::chrono::milliseconds StopWait{3000};
    // What recurs with every record is told at most this often while it lasts; records that cannot
    // be handled are over once none has come for this long.
    std::chrono::milliseconds ConditionInterval{5000};

Q_SIGNALS:
    // The run is over; the program ends with this status.
    void Finished(int exitStatus);

private:
    void TryConnect();
    void Tell(const QString& text);
    void Finish();
    void ShowStatus(const QString& text);
    void TurnFailed(const QString& what);
    void EndFailedTurns();
    void RowsLostChanged(size_t lost);
    void EndRowsLost();

    const LinkOptions Options;
    const std::function<void(const QString&)> TellLine;
    LinkSession Link;
    std::unique_ptr<SessionMqtt> Publishing; // after Link: it listens to it
    QTimer Retry;
    QTimer StopDeadline;
    QString LastStatus;
    QString LastConnectProblem;
    RecurringCondition FailedTurns; // records that could not be handled
    QString LastTurnFailure;        // what the last of them failed on
    QTimer FailedTurnsQuiet;        // ends FailedTurns once none has come for ConditionInterval
    RecurringCondition LostRows;    // rows lost while the log table is full of unsaved rows
    bool Stopping = false;
    bool Done = false;
};
