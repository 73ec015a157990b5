#include "publish/MqttPublisher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <QDateTime>
#include <QDir>
#include <QUrl>

#include <mqtt/async_client.h>

#include "publish/RecordMessage.h"

namespace {

constexpr int QoS = 1;
// How long the goodbye at the end waits for the broker.
constexpr auto GoodbyeWait = std::chrono::seconds(3);

// Why the URL cannot be used, or none. Credentials never go in it: a URL ends up in log lines.
std::optional<QString> BrokerUrlProblem(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("The MQTT broker \"%1\" is not a URL like mqtt://host:1883").arg(text);
    if (!url.userInfo().isEmpty())
        return QStringLiteral("The MQTT broker URL must not hold a user name or password");
    const QString scheme = url.scheme().toLower();
    if (scheme == u"mqtts" || scheme == u"ssl")
        return QStringLiteral("MQTT over TLS (%1://) is not supported yet").arg(scheme);
    if (scheme != u"mqtt" && scheme != u"tcp")
        return QStringLiteral("The MQTT broker URL \"%1\" must start with mqtt://").arg(text);
    if (url.port() <= 0 || (!url.path().isEmpty() && url.path() != u"/") || url.hasQuery() || url.hasFragment())
        return QStringLiteral("The MQTT broker \"%1\" is not a URL like mqtt://host:1883").arg(text);
    return std::nullopt;
}

} // namespace

// Everything that meets Paho: the hand-over queue from the caller, the thread that gives its
// messages to Paho and makes the first connection, and Paho's callbacks, which reach the publisher
// only as queued calls on its own thread (and not at all once it is gone).
struct MqttPublisher::Engine final : mqtt::iaction_listener
{
    struct Outgoing
    {
        std::string Topic;
        QByteArray Payload;
        bool Retained = false;
    };

    // ---- Shared with the caller's thread (Mutex) ------------------------------------------------
    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<Outgoing> Handed;      // not yet given to Paho
    std::optional<Outgoing> LastStatus; // published again after each (re)connect
    bool Stopping = false;
    bool Reconnected = false;         // the connection came (back): publish the status again
    std::optional<std::chrono::steady_clock::time_point> ConnectAt; // the next connect of our own

    // ---- The publisher, while it lives (OwnerMutex) ---------------------------------------------
    std::mutex OwnerMutex;
    MqttPublisher* Owner = nullptr;

    std::atomic<uint64_t> DroppedCount{0};
    std::atomic<uint64_t> DeliveredCount{0};
    // Given to Paho and not yet acknowledged by the broker (or failed): the queue the bound is for.
    std::atomic<int64_t> Outstanding{0};
    std::atomic<bool> Dropping{false}; // messages are being dropped; the operator has been told
    std::atomic<bool> EverConnected{false}; // from then on Paho's automatic reconnect takes over

    size_t Bound = 0;
    std::string RecordTopic;
    std::string StatusTopic;
    QString Url;
    int RetrySeconds = 2;
    mqtt::connect_options ConnectOptions;
    std::unique_ptr<mqtt::async_client> Client;
    std::thread Thread;

    ~Engine() override = default;

    void Tell(const QString& text, std::optional<bool> connected = std::nullopt)
    {
        const std::lock_guard lock(OwnerMutex);
        if (!Owner)
            return;
        MqttPublisher* owner = Owner;
        QMetaObject::invokeMethod(
            owner,
            [owner, text, connected] {
                if (connected)
                    owner->Connected = *connected;
                owner->Report(text);
            },
            Qt::QueuedConnection);
    }

    void NoteDropped()
    {
        ++DroppedCount;
        if (!Dropping.exchange(true))
            Tell(QStringLiteral("MQTT: the queue holds %1 messages, as many as it keeps - newer records are "
                                "dropped and counted until the broker takes them again")
                     .arg(Bound));
    }

    void NoteAccepted()
    {
        if (Dropping.exchange(false))
            Tell(QStringLiteral("MQTT: the queue takes records again - %1 dropped since the start")
                     .arg(DroppedCount.load()));
    }

    void Hand(Outgoing message)
    {
        {
            const std::lock_guard lock(Mutex);
            if (Handed.size() >= Bound) {
                // Paho takes messages at once unless its own thread is stuck (on a stalled disk):
                // this queue is bounded all the same.
                NoteDropped();
                return;
            }
            Handed.push_back(std::move(message));
        }
        Wake.notify_one();
    }

    void Send(const Outgoing& message)
    {
        // The bound is kept here, exactly: Paho's own count of buffered messages moves with its
        // connection attempts.
        if (Outstanding >= int64_t(Bound)) {
            NoteDropped();
            return;
        }
        try {
            Client->publish(message.Topic, message.Payload.constData(), size_t(message.Payload.size()), QoS,
                            message.Retained, nullptr, *this);
            ++Outstanding;
            NoteAccepted();
        } catch (const mqtt::exception&) {
            // MQTTASYNC_MAX_BUFFERED_MESSAGES: Paho's own guard (messages restored from the disk
            // count there too); the newest is dropped.
            NoteDropped();
        }
    }

    void Connect()
    {
        try {
            Client->connect(ConnectOptions, nullptr, *this);
        } catch (const mqtt::exception& e) {
            ConnectFailed(QString::fromStdString(e.get_error_str()));
        }
    }

    void ConnectFailed(const QString& reason)
    {
        Tell(QStringLiteral("MQTT: cannot connect to %1 (%2) - records are queued, trying again").arg(Url, reason),
             false);
        {
            const std::lock_guard lock(Mutex);
            ConnectAt = std::chrono::steady_clock::now() + std::chrono::seconds(RetrySeconds);
        }
        Wake.notify_one();
    }

    void Run()
    {
        for (;;) {
            std::unique_lock lock(Mutex);
            const auto ready = [this] {
                return Stopping || !Handed.empty() || Reconnected ||
                       (ConnectAt && std::chrono::steady_clock::now() >= *ConnectAt);
            };
            if (ConnectAt)
                Wake.wait_until(lock, *ConnectAt, ready);
            else
                Wake.wait(lock, ready);
            const bool connectNow = !Stopping && ConnectAt && std::chrono::steady_clock::now() >= *ConnectAt;
            if (connectNow)
                ConnectAt.reset();
            std::deque<Outgoing> batch;
            batch.swap(Handed);
            if (std::exchange(Reconnected, false) && LastStatus)
                batch.push_back(*LastStatus); // after any older status still queued
            const bool stopping = Stopping;
            lock.unlock();

            for (const Outgoing& message : batch)
                Send(message);
            if (stopping)
                return;
            if (connectNow)
                Connect();
        }
    }

    void on_success(const mqtt::token& token) override
    {
        if (token.get_type() == mqtt::token::PUBLISH) {
            ++DeliveredCount;
            --Outstanding;
        }
    }

    void on_failure(const mqtt::token& token) override
    {
        if (token.get_type() == mqtt::token::PUBLISH)
            --Outstanding;
        // A failed first connect is tried again here; once connected, Paho reconnects by itself.
        if (token.get_type() == mqtt::token::CONNECT && !EverConnected)
            ConnectFailed(QString::fromStdString(mqtt::exception::error_str(token.get_return_code())));
    }

    void OnConnected()
    {
        EverConnected = true;
        {
            const std::lock_guard lock(Mutex);
            Reconnected = true;
        }
        Wake.notify_one();
        Tell(QStringLiteral("MQTT: connected to %1").arg(Url), true);
    }

    void OnConnectionLost(const std::string& cause)
    {
        const QString why = cause.empty() ? QString() : QStringLiteral(" (%1)").arg(QString::fromStdString(cause));
        Tell(QStringLiteral("MQTT: the connection to %1 was lost%2 - records are queued until it is back")
                 .arg(Url, why),
             false);
    }

    void Stop()
    {
        {
            const std::lock_guard lock(Mutex);
            Stopping = true;
        }
        Wake.notify_one();
        if (Thread.joinable())
            Thread.join();
    }
};

MqttPublisher::MqttPublisher(Options options, QObject* parent) : QObject(parent), Opts(std::move(options))
{
    if (Opts.ClientId.isEmpty())
        Opts.ClientId = QStringLiteral("pourvex-") + Opts.MachineId;
}

MqttPublisher::~MqttPublisher()
{
    if (!Worker)
        return;
    {
        const std::lock_guard lock(Worker->OwnerMutex);
        Worker->Owner = nullptr;
    }
    Worker->Stop(); // hands over what is still queued
    mqtt::async_client& client = *Worker->Client;
    try {
        if (client.is_connected()) {
            // A goodbye is no abnormal end, so the broker keeps the will: say "offline" ourselves.
            const QByteArray offline =
                RecordMessage::Status(RecordMessage::StateOffline, QDateTime::currentDateTime());
            client.publish(Worker->StatusTopic, offline.constData(), size_t(offline.size()), QoS, true)
                ->wait_for(GoodbyeWait);
            client.disconnect(int(std::chrono::milliseconds(GoodbyeWait).count()))->wait_for(GoodbyeWait);
        }
    } catch (const mqtt::exception&) {
        // The broker is gone: it sends the will itself, and what is queued stays persisted.
    }
    try {
        client.disable_callbacks();
    } catch (const mqtt::exception&) {
        // Paho refuses while a connect is under way; Owner is cleared, so the callbacks tell no one.
    }
}

QString MqttPublisher::Start()
{
    if (Worker)
        return QStringLiteral("The MQTT publisher has already started");
    if (std::optional<QString> problem = RecordMessage::MachineIdProblem(Opts.MachineId))
        return *problem;
    if (std::optional<QString> problem = RecordMessage::PrefixProblem(Opts.Prefix))
        return *problem;
    if (std::optional<QString> problem = BrokerUrlProblem(Opts.BrokerUrl))
        return *problem;
    if (Opts.QueueBound < 1)
        return QStringLiteral("The MQTT queue bound must be at least 1");

    auto engine = std::make_shared<Engine>();
    engine->Owner = this;
    engine->Bound = size_t(Opts.QueueBound);
    engine->RecordTopic = RecordMessage::RecordTopic(Opts.Prefix, Opts.MachineId).toStdString();
    engine->StatusTopic = RecordMessage::StatusTopic(Opts.Prefix, Opts.MachineId).toStdString();
    engine->Url = Opts.BrokerUrl;
    engine->RetrySeconds = std::max(1, Opts.RetrySeconds);

    const QByteArray will = RecordMessage::Status(RecordMessage::StateOffline, QDateTime::currentDateTime());
    engine->ConnectOptions.set_mqtt_version(MQTTVERSION_3_1_1);
    // A session kept by the broker and by Paho: messages in flight when the connection drops are
    // sent again after the reconnect rather than forgotten.
    engine->ConnectOptions.set_clean_session(false);
    engine->ConnectOptions.set_keep_alive_interval(std::max(1, Opts.KeepAliveSeconds));
    engine->ConnectOptions.set_connect_timeout(10);
    engine->ConnectOptions.set_automatic_reconnect(1, engine->RetrySeconds);
    engine->ConnectOptions.set_will(
        mqtt::will_options(engine->StatusTopic, will.constData(), size_t(will.size()), QoS, true));

    // Paho's limit only guards ours (see Engine::Send), with room for what it restores from the disk.
    mqtt::create_options create(MQTTVERSION_3_1_1, Opts.QueueBound + 64);
    create.set_send_while_disconnected(true, true);
    create.set_delete_oldest_messages(false); // the newest are dropped, so what is kept stays in order
    create.set_restore_messages(true);
    try {
        const std::string url = Opts.BrokerUrl.toStdString();
        const std::string clientId = Opts.ClientId.toStdString();
        if (Opts.PersistenceDirectory.isEmpty()) {
            engine->Client = std::make_unique<mqtt::async_client>(url, clientId, create, nullptr);
        } else {
            if (!QDir().mkpath(Opts.PersistenceDirectory))
                return QStringLiteral("The MQTT queue directory %1 cannot be created").arg(Opts.PersistenceDirectory);
            engine->Client = std::make_unique<mqtt::async_client>(url, clientId, create,
                                                                  Opts.PersistenceDirectory.toStdString());
        }
    } catch (const mqtt::exception& e) {
        return QStringLiteral("The MQTT client cannot be made: %1").arg(QString::fromStdString(e.what()));
    }
    Engine* raw = engine.get();
    engine->Client->set_connected_handler([raw](const std::string&) { raw->OnConnected(); });
    engine->Client->set_connection_lost_handler([raw](const std::string& cause) { raw->OnConnectionLost(cause); });
    engine->ConnectAt = std::chrono::steady_clock::now();
    engine->Thread = std::thread([raw] { raw->Run(); });
    Worker = std::move(engine);
    return {};
}

void MqttPublisher::PublishRecord(const QByteArray& json)
{
    if (Worker)
        Worker->Hand({Worker->RecordTopic, json, false});
}

void MqttPublisher::PublishStatus(const QString& state)
{
    if (!Worker)
        return;
    Engine::Outgoing status{Worker->StatusTopic, RecordMessage::Status(state, QDateTime::currentDateTime()), true};
    {
        const std::lock_guard lock(Worker->Mutex);
        Worker->LastStatus = status;
    }
    Worker->Hand(std::move(status));
}

uint64_t MqttPublisher::Dropped() const
{
    return Worker ? Worker->DroppedCount.load() : 0;
}

uint64_t MqttPublisher::Delivered() const
{
    return Worker ? Worker->DeliveredCount.load() : 0;
}

void MqttPublisher::Report(const QString& text)
{
    if (text == LastReport)
        return;
    LastReport = text;
    Q_EMIT ConnectionChanged(text);
}
