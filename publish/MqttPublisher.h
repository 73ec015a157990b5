#pragma once

#include <atomic>
#include <map>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include "publish/MqttSettings.h"
#include "publish/RecordMessage.h"

class MessageJournal;
class MqttClient;

// Publishes the logger's records, fills and status to an MQTT broker, without ever making its
// caller wait: PublishRecord, PublishFill and PublishStatus hand the message to the publisher's
// thread, which does all the rest. Records and fills go at QoS 1, in the order they were handed
// over, through one queue (MessageJournal, on the disk when a queue directory is given), each kept
// there until the broker has acknowledged it; a connection that is lost, or a restart of the
// program, sends again what was not acknowledged, from the oldest on, so a message may arrive
// twice (its run and seq tell) but is never lost while the queue has room. With Confirm
// "collector" a message leaves the queue only once the collector confirms it has written it to its
// disk (<prefix>/<machine id>/ack, see RecordMessage::Confirmed), not when the broker has it: what
// a broker or a collector loses on the way (a restart without persistence, a collector killed) is
// sent again, once the collector's confirmations show that it is missing. Past the
// queue's bound the newest records are dropped and counted, and the operator is told. The status
// is retained, published again after every reconnect, and "offline" is the last will. Nothing is
// subscribed to: nothing from the network reaches the machine.
class MqttPublisher : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        MqttSettings Broker;   // MachineId must be set
        QString Password;      // read from Broker.PasswordFile by the caller
        // Where the queue lives; empty keeps it in memory only.
        QString QueueDirectory;
        // Records the queue holds at most: about 300 MB on the disk, over 90 minutes at 183 records
        // a second, a day at 10.
        size_t QueueBound = 1000000;
        // Records given to the broker and not yet acknowledged, at most.
        size_t Window = 64;
        std::chrono::milliseconds RetryInterval{1000};
        // The queue is brought to the disk at most this often (group commit), as the log is: each
        // sync of its two files wakes the thread a few times, and the records are in the log's
        // file as well.
        std::chrono::milliseconds SyncInterval{500};
        // While everything queued has been given to the broker, its acknowledgements are read when
        // the thread wakes for the next batch, or at the latest this long after the last read: not
        // one wake-up for each.
        std::chrono::milliseconds AcknowledgementGather{100};
        int KeepAliveSeconds = 20;
        // With Confirm "collector": messages the broker took this long ago that a confirmation
        // which came since leaves out are sent again, from the oldest on. When no confirmation
        // comes at all (a logger that has nothing new to send, whose last messages the collector
        // lost), the oldest Window of them are sent again on their own after this long, and then
        // twice as long each time no confirmation follows, up to ResendAfterMost: a collector that
        // is away gets a few of them from the broker, not the queue over and over.
        std::chrono::milliseconds ResendAfter{5000};
        std::chrono::milliseconds ResendAfterMost{300000};
    };
    // The collector's confirmations kept, for the newest runs: a queue holds the messages of a few
    // runs at most (one per start of the logger).
    static constexpr size_t ConfirmedRunsKept = 16;
    // At the end, the queue is given this long to empty before "offline" is said (within the
    // client's goodbye of 3 s): what is left is sent at the next start.
    static constexpr std::chrono::milliseconds GoodbyeQueueWait{2000};
    // The name of the publisher's thread (as /proc/<pid>/task/<tid>/comm shows it).
    static constexpr const char* ThreadName = "pourvex-mqtt";

    explicit MqttPublisher(Options options, QObject* parent = nullptr);
    // Sends what is queued, publishes "offline" and says goodbye, waiting at most a few seconds for
    // the broker; what it has not acknowledged by then stays in the queue for the next start.
    ~MqttPublisher() override;

    // Checks the options, opens the queue and starts connecting; the error for the operator when
    // something cannot be used (then nothing was started), empty otherwise.
    QString Start();

    // Adds a record message (see RecordMessage::Record) to the batch being collected.
    void PublishRecord(const QByteArray& json);
    // Adds a fill message (see RecordMessage::Fill) to the batch, behind the records before it.
    void PublishFill(const QByteArray& json);
    // Hands the batch over: the publisher's thread wakes once for it, writes it to the queue in one
    // go and sends it. Messages not yet handed over wait for the next EndBatch (or the end of the
    // publisher, which queues them).
    void EndBatch();
    // Publishes the retained status (see RecordMessage's states), with the weight unit when given.
    void PublishStatus(const QString& state, const QString& unit = {});

    // Since Start: messages (records and fills) dropped because the queue was full, and messages
    // acknowledged.
    uint64_t Dropped() const { return DroppedCount; }
    uint64_t Delivered() const { return DeliveredCount; }
    // Messages waiting in the queue (not yet acknowledged), as of the publisher's last turn.
    uint64_t Queued() const { return QueuedCount; }
    bool IsConnected() const { return Connected; }
    const Options& Settings() const { return Opts; }

Q_SIGNALS:
    // A text for the operator once per change: connected, cannot connect or lost (why), the queue
    // full or taking records again, the queue's disk failing.
    void ConnectionChanged(const QString& text);

private:
    struct InFlight
    {
        int MessageId = 0;
        bool Acknowledged = false;
    };

    // On the publisher's thread.
    void Turn();
    void QueueHanded();
    // The queue has room again: the operator learns how many records were dropped.
    void TellTakingAgain();
    void OnConnected();
    void OnAcknowledged(int messageId);
    // Removes what the broker has acknowledged in order from the queue, in one go for all the
    // acknowledgements read together.
    void TakeAcknowledged();
    void OnConfirmation(const QByteArray& payload);
    // The oldest messages that wait for a confirmation, sent again on their own once none has
    // come for ResendWait; when the next turn is due for that, or none.
    std::optional<std::chrono::steady_clock::time_point> ResendOldest(std::chrono::steady_clock::time_point now);
    // Removes from the queue's front the messages the broker took and the collector confirmed.
    void RemoveConfirmed();
    bool IsConfirmed(const QByteArray& entry) const;
    void SendStatus();
    void Goodbye();
    void SayOfflineWhenDone();
    void Tell(const QString& text, std::optional<bool> connected = std::nullopt);
    // Now, with the local offset from UTC the owner's thread found last (Start, PublishStatus).
    QDateTime Now() const;

    void Report(const QString& text);
    void Hand(QByteArray entry);

    Options Opts;
    std::string RecordTopic;
    std::string FillTopic;
    std::string StatusTopic;
    std::string ConfirmTopic;
    bool WaitForCollector = false;

    // The batch being collected (the owner's thread).
    std::vector<QByteArray> Batch;
    // Handed over by the caller (Mutex).
    std::mutex Mutex;
    std::vector<QByteArray> Handed; // queue entries (see MqttPublisher.cpp)
    std::optional<QByteArray> NewStatus; // not yet published
    QByteArray LastStatus;               // published again after each reconnect

    // The publisher's thread alone.
    std::unique_ptr<MessageJournal> Queue;
    std::unique_ptr<MqttClient> Client;
    // The queue's front: Passed messages the broker took that wait for the collector's
    // confirmation (with WaitForCollector; none otherwise), since PassedSince at the latest, then
    // the messages given to the broker and not yet acknowledged, in order.
    size_t Passed = 0;
    std::chrono::steady_clock::time_point PassedSince;
    std::chrono::milliseconds ResendWait{0}; // ResendAfter, doubled after each resend of ResendOldest
    bool Probed = false; // ResendOldest sent some again: the next confirmation tells what is missing
    std::vector<InFlight> Sent;
    struct KnownConfirmation
    {
        RecordMessage::Confirmed Confirmed;
        uint64_t LastUse = 0;
    };
    std::map<QString, KnownConfirmation> Confirmations; // by run, ConfirmedRunsKept at most
    uint64_t ConfirmationUses = 0;
    std::optional<int> GoodbyeId;
    bool SayingGoodbye = false;
    std::chrono::steady_clock::time_point GoodbyeBy;
    bool StatusOwed = false;
    // Why records are being dropped: a full queue or a queue that cannot be written.
    enum class DropCause
    {
        None,
        Full,
        Failed,
    };
    DropCause Dropping = DropCause::None;
    bool SyncFailing = false;
    std::chrono::steady_clock::time_point LastSync;
    std::thread Thread;

    std::atomic<uint64_t> DroppedCount{0};
    std::atomic<uint64_t> DeliveredCount{0};
    std::atomic<uint64_t> QueuedCount{0};
    std::atomic<int> UtcOffset{0}; // seconds
    // The owner's thread.
    bool Connected = false;
    QString LastReport;
};
