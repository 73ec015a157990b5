#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QByteArray>
#include <QString>

struct mosquitto;
struct mosquitto_message;
class TlsContext;

// One MQTT client over libmosquitto, run by a loop of its own on the thread that calls Run: every
// call into libmosquitto is made on that thread, so nothing of the library is shared between
// threads. It connects, and connects again after a loss, every RetryInterval until Stop. Each
// connection gets a new libmosquitto client, so nothing a lost connection left behind is sent on
// the next one: what the broker has not acknowledged is the caller's to send again. What the
// handlers publish in one pass of the loop leaves together, in as few TCP segments as it fits.
class MqttClient
{
public:
    struct Options
    {
        QString BrokerUrl; // mqtt://host[:port] (1883) or mqtts://host[:port] (8883)
        QString ClientId;
        // false: the broker keeps the subscriptions and the messages for them while this client is
        // away (a collector); true: nothing is kept (a publisher, which keeps its own queue).
        bool CleanSession = true;
        QString CaFile;   // mqtts: the certificates the broker's must chain to; empty: the system's
        QString User;     // empty: none
        QString Password; // with User
        int KeepAliveSeconds = 20;
        std::chrono::milliseconds RetryInterval{1000};
        // A broker that refuses the connection (a wrong password) is asked again this much later.
        std::chrono::milliseconds RefusedRetryInterval{10000};
        // A connection that is not set up in this time is given up and tried again.
        std::chrono::milliseconds ConnectTimeout{10000};
        // The last will, retained; none when the topic is empty.
        QString WillTopic;
        QByteArray WillPayload;
    };

    // Called on Run's thread. They may call Publish, Subscribe and Finish.
    struct Handlers
    {
        std::function<void()> Connected;
        // The connection could not be made, was refused or was lost: why, for the operator. again:
        // the same why as the last problem since the last connection, which the owner need not
        // tell again.
        std::function<void(const QString& why, bool again)> Problem;
        // The broker acknowledged the QoS 1 message with this id.
        std::function<void(int messageId)> Acknowledged;
        std::function<void(const QByteArray& topic, const QByteArray& payload)> Received;
        // Wake was called, and after every pass of the loop: the owner's turn to do its work.
        std::function<void()> Turn;
        // Stop was called while connected: the owner may publish a last message and call Finish
        // once it is acknowledged; the connection is closed after GoodbyeWait in any case.
        std::function<void()> Goodbye;
    };

    // Why the URL cannot be used, or none. A URL never holds a user name or password: it is shown
    // in status lines.
    static std::optional<QString> UrlProblem(const QString& url);

    MqttClient(Options options, Handlers handlers);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Connects and serves the connection until Stop; returns after the goodbye.
    void Run();
    // Any thread: Handlers::Turn runs soon on Run's thread.
    void Wake();
    // Any thread: Run ends, after the goodbye when connected.
    void Stop();

    // ---- From the handlers only (Run's thread) -------------------------------------------------

    // Publishes; the message id (acknowledged later through Handlers::Acknowledged at QoS 1), or
    // none when there is no connection or libmosquitto refuses. The message is handed to the
    // system at once and leaves with the others of this pass, when the handler has returned.
    std::optional<int> Publish(const std::string& topic, const QByteArray& payload, int qos, bool retain);
    bool Subscribe(const std::string& filter, int qos);
    bool IsConnected() const { return Connected; }
    // Ends the goodbye: the connection is closed at once.
    void Finish() { GoodbyeDone = true; }
    // Handlers::Turn runs again after this long at the latest (a group commit due), or never.
    void TurnWithin(std::optional<std::chrono::milliseconds> wait) { TurnWait = wait; }
    // With a time: what the broker sends (acknowledgements) does not wake the loop as it comes; it
    // is read whenever the loop wakes for something else (Wake, a turn due), and at the latest this
    // long after it was last read. None: read as it comes. A lost connection wakes the loop always.
    void GatherInput(std::optional<std::chrono::milliseconds> within) { InputGather = within; }
    std::optional<std::chrono::milliseconds> TurnWithinWait() const { return TurnWait; }

    std::chrono::milliseconds GoodbyeWait{3000};
    // How long a broker that closed a plain connection unanswered is given to answer a TLS hello.
    std::chrono::milliseconds ProbeTimeout{2000};

private:
    using Clock = std::chrono::steady_clock;

    static void OnConnect(mosquitto* mosq, void* self, int rc);
    static void OnDisconnect(mosquitto* mosq, void* self, int rc);
    static void OnPublish(mosquitto* mosq, void* self, int messageId);
    static void OnMessage(mosquitto* mosq, void* self, const mosquitto_message* message);

    void StartConnection();
    void DropConnection(const QString& why, std::chrono::milliseconds retry);
    // Why a connection that the broker's side ended was ended, as precisely as can be told.
    QString LostWhy(const QString& why) const;
    // gathering: input waits (see GatherInput) unless the loop wakes for something else.
    void ServeSocket(int timeoutMs, bool gathering = false);
    void WaitForWake(int timeoutMs);
    void CloseGracefully();
    // The socket holds what is written (TCP_CORK) until SendHeld, so the messages of one pass of
    // the loop go out together rather than a segment each: a batch of records crosses to the
    // broker, and wakes it, once.
    void HoldSends();
    void SendHeld();

    const Options Opts;
    const Handlers Handle;
    std::string Host;
    int Port = 0;
    bool Tls = false;
    std::unique_ptr<TlsContext> TlsSettings; // with Tls
    int HeldSocket = -1; // the socket HoldSends corked, until SendHeld
    int WakeFd = -1;
    std::atomic<bool> StopAsked{false};
    mosquitto* Mosq = nullptr;
    bool Connected = false;
    bool GoodbyeDone = false;
    Clock::time_point NextAttempt;
    Clock::time_point AttemptStarted;
    std::optional<std::chrono::milliseconds> TurnWait;
    std::optional<std::chrono::milliseconds> InputGather;
    Clock::time_point LastInputRead;
    QString PendingProblem; // why the connection went, told once the loop has left libmosquitto
    QString LastProblem;    // told since the last connection
};
