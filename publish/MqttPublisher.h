#pragma once

#include <cstdint>
#include <memory>

#include <QByteArray>
#include <QObject>
#include <QString>

// Publishes the logger's records and status to an MQTT broker, without ever making its caller wait:
// PublishRecord and PublishStatus only hand the message to a thread of the publisher, which gives
// it to Paho; Paho sends on its own threads. Records go at QoS 1, in order; the status is retained,
// and the broker publishes the retained status "offline" as the last will when the connection dies
// without a goodbye. The connection is made again and again until it holds. While the broker
// cannot be reached, messages wait in a bounded queue (on the disk when a persistence directory is
// given, so a restart of the logger keeps them) and go out in order once it is back; past the bound
// the newest are dropped and counted. Nothing is ever subscribed to: nothing from the network can
// reach the machine.
class MqttPublisher : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString BrokerUrl = QStringLiteral("mqtt://localhost:1883"); // mqtt://host:port or tcp://host:port
        QString ClientId;  // empty: "pourvex-<machine id>"
        QString Prefix = QStringLiteral("pourvex");
        QString MachineId;
        // Messages kept while the broker cannot be reached: an hour of records at 10 a second.
        int QueueBound = 36000;
        // Where Paho keeps queued and unacknowledged messages, one file each, so they outlive a
        // restart of the logger; empty keeps them in memory only.
        QString PersistenceDirectory;
        // Seconds between connection attempts while the broker cannot be reached.
        int RetrySeconds = 2;
        int KeepAliveSeconds = 20;
    };

    explicit MqttPublisher(Options options, QObject* parent = nullptr);
    // Publishes "offline" and says goodbye, waiting at most a few seconds for the broker.
    ~MqttPublisher() override;

    // Checks the options and starts connecting; the error for the operator when the options cannot
    // be used (then nothing was started), empty otherwise.
    QString Start();

    // Queues a record message (see RecordMessage::Record) at QoS 1.
    void PublishRecord(const QByteArray& json);
    // Publishes the retained status (see RecordMessage's states); it is published again after
    // every reconnect, over the last will the broker may have sent meanwhile.
    void PublishStatus(const QString& state);

    // Messages dropped because the queue was full, since Start.
    uint64_t Dropped() const;
    // Messages the broker has acknowledged, since Start.
    uint64_t Delivered() const;
    bool IsConnected() const { return Connected; }
    const Options& Settings() const { return Opts; }

Q_SIGNALS:
    // The connection changed (connected, lost, cannot connect, the queue full or accepting again):
    // a text for the operator, once per change.
    void ConnectionChanged(const QString& text);

private:
    struct Engine;

    void Report(const QString& text);

    Options Opts;
    std::shared_ptr<Engine> Worker;
    QString LastReport;
    bool Connected = false;
};
