#pragma once

#include <memory>

#include <QObject>
#include <QString>

#include "publish/MqttSettings.h"

class LinkSession;
class MqttPublisher;
class SessionPublisher;

// A link session's records and states published over MQTT: the publisher, with its queue on the
// disk, fed by the session. The machine id defaults to the host and the port's name; the password
// is read from its file; the queue lives in <working directory>/mqtt-queue/<machine id>, so several
// loggers can share a working directory and a restart finds what the last run could not deliver.
class SessionMqtt
{
public:
    // settings.BrokerUrl must be set. On failure returns nullptr and sets error for the operator.
    static std::unique_ptr<SessionMqtt> Start(LinkSession& session, MqttSettings settings, const QString& portName,
                                              const QString& workingDirectory, QString& error);
    ~SessionMqtt();

    MqttPublisher& Publisher() { return *Mqtt; }
    const QString& MachineId() const { return Machine; }

private:
    SessionMqtt() = default;

    QString Machine;
    std::unique_ptr<MqttPublisher> Mqtt;
    std::unique_ptr<SessionPublisher> Feed;
};
