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
#include "session/SessionMqtt.h"

// One machine logged without windows: the link session with its options, its status changes and
// messages told as lines (never one per record), a missing device waited for, and an orderly end that
// saves every row it can.
class HeadlessLogger : public QObject
{
    Q_OBJECT

public:
    // tell: where the lines go (standard error in the program).
    HeadlessLogger(LinkOptions options, QString unitText, std::function<void(const QString&)> tell,
                   QObject* parent = nullptr);

    // Connects, or tells why not and tries again every RetryInterval while the port cannot be
    // opened. An output directory that cannot be used ends the run (status 1).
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

Q_SIGNALS:
    // The run is over; the program ends with this status.
    void Finished(int exitStatus);

private:
    void TryConnect();
    void Tell(const QString& text);
    void Finish();

    const LinkOptions Options;
    const std::function<void(const QString&)> TellLine;
    LinkSession Link;
    std::unique_ptr<SessionMqtt> Publishing; // after Link: it listens to it
    QTimer Retry;
    QTimer StopDeadline;
    QString LastStatus;
    QString LastConnectProblem;
    bool Stopping = false;
    bool Done = false;
};
