#include "publish/MqttClient.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <variant>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QUrl>

#include <mosquitto.h>

#include "publish/TlsContext.h"
#include "publish/TlsProbe.h"

namespace {

constexpr int QoS = 1;

void InitLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

QString ErrorText(int rc)
{
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

// What libmosquitto's callbacks report; handled once the library call that made them has returned,
// so no handler ever runs inside the library.
struct ConnectedEvent
{
};
struct RefusedEvent
{
    int Code;
};
struct LostEvent
{
    int Code;
};
struct AckEvent
{
    int MessageId;
};
struct MessageEvent
{
    QByteArray Topic;
    QByteArray Payload;
};
using Event = std::variant<ConnectedEvent, RefusedEvent, LostEvent, AckEvent, MessageEvent>;

// The events of the client being served; one client is served at a time on a thread.
thread_local std::vector<Event>* Events = nullptr;

void Push(Event event)
{
    if (Events)
        Events->push_back(std::move(event));
}

} // namespace

std::optional<QString> MqttClient::UrlProblem(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (!url.path().isEmpty() && url.path() != u"/") ||
        url.hasQuery() || url.hasFragment())
        return QStringLiteral("The MQTT broker \"%1\" is not a URL like mqtt://host:1883").arg(text);
    if (!url.userInfo().isEmpty())
        return QStringLiteral("The MQTT broker URL must not hold a user name or password: give them with "
                              "--mqtt-user and --mqtt-password-file");
    if (scheme != u"mqtt" && scheme != u"mqtts" && scheme != u"tcp" && scheme != u"ssl")
        return QStringLiteral("The MQTT broker URL \"%1\" must start with mqtt:// or mqtts://").arg(text);
    return std::nullopt;
}

MqttClient::MqttClient(Options options, Handlers handlers) : Opts(std::move(options)), Handle(std::move(handlers))
{
    InitLibrary();
    const QUrl url(Opts.BrokerUrl);
    const QString scheme = url.scheme().toLower();
    Tls = scheme == u"mqtts" || scheme == u"ssl";
    Host = url.host().toStdString();
    Port = url.port(Tls ? 8883 : 1883);
    if (Tls)
        TlsSettings = std::make_unique<TlsContext>(Host, Opts.CaFile);
    WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

MqttClient::~MqttClient()
{
    if (Mosq)
        mosquitto_destroy(Mosq);
    if (WakeFd >= 0)
        close(WakeFd);
}

void MqttClient::Wake()
{
    const uint64_t one = 1;
    // A full counter already wakes the loop.
    [[maybe_unused]] const ssize_t written = write(WakeFd, &one, sizeof one);
}

void MqttClient::Stop()
{
    StopAsked = true;
    Wake();
}

void MqttClient::Run()
{
    std::vector<Event> events;
    Events = &events;
    NextAttempt = Clock::now();
    bool goodbyeStarted = false;
    Clock::time_point goodbyeEnd;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (StopAsked) {
            if (Connected && !goodbyeStarted) {
                goodbyeStarted = true;
                goodbyeEnd = now + GoodbyeWait;
                if (Handle.Goodbye)
                    Handle.Goodbye();
                else
                    GoodbyeDone = true;
            }
            if (!Connected || GoodbyeDone || now >= goodbyeEnd)
                break;
        }
        if (!Mosq && !StopAsked && now >= NextAttempt)
            StartConnection();
        if (Mosq && !Connected && now - AttemptStarted >= Opts.ConnectTimeout)
            DropConnection(QStringLiteral("no answer in %1 s").arg(Opts.ConnectTimeout.count() / 1000),
                           Opts.RetryInterval);
        if (Handle.Turn)
            Handle.Turn();
        SendHeld();

        // Idle, the loop wakes only for the keep-alive: libmosquitto sends its ping when it is
        // served after the keep-alive passed, so a quarter of it keeps the ping within a quarter
        // late, well inside the broker's one and a half.
        auto wait = std::chrono::milliseconds(std::max(1000, Opts.KeepAliveSeconds * 1000 / 4));
        const auto until = [&](Clock::time_point at) {
            wait = std::min(wait, std::max(std::chrono::milliseconds(0),
                                           std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now())));
        };
        if (!Mosq && !StopAsked)
            until(NextAttempt);
        if (Mosq && !Connected)
            until(AttemptStarted + Opts.ConnectTimeout);
        if (goodbyeStarted)
            until(goodbyeEnd);
        if (TurnWait)
            wait = std::min(wait, *TurnWait);
        const bool gathering = Mosq && Connected && InputGather && Clock::now() < LastInputRead + *InputGather;
        if (gathering)
            until(LastInputRead + *InputGather);
        if (Mosq)
            ServeSocket(int(wait.count()), gathering);
        else
            WaitForWake(int(wait.count()));

        // Handle what the callbacks reported, in order.
        std::vector<Event> batch;
        batch.swap(events);
        for (Event& event : batch) {
            if (std::holds_alternative<ConnectedEvent>(event)) {
                Connected = true;
                LastProblem.clear();
                if (Handle.Connected)
                    Handle.Connected();
            } else if (const auto* refused = std::get_if<RefusedEvent>(&event)) {
                if (Mosq)
                    DropConnection(QStringLiteral("the broker refused the connection: %1")
                                       .arg(QString::fromUtf8(mosquitto_connack_string(refused->Code))),
                                   Opts.RefusedRetryInterval);
            } else if (const auto* lost = std::get_if<LostEvent>(&event)) {
                if (Mosq)
                    DropConnection(LostWhy(ErrorText(lost->Code)), Opts.RetryInterval);
            } else if (const auto* ack = std::get_if<AckEvent>(&event)) {
                if (Handle.Acknowledged)
                    Handle.Acknowledged(ack->MessageId);
            } else if (auto* message = std::get_if<MessageEvent>(&event)) {
                if (Handle.Received)
                    Handle.Received(message->Topic, message->Payload);
            }
        }
        SendHeld();
        if (Mosq && mosquitto_socket(Mosq) < 0)
            DropConnection(LostWhy(PendingProblem.isEmpty() ? QStringLiteral("the connection closed") : PendingProblem),
                           Opts.RetryInterval);
    }
    CloseGracefully();
    Events = nullptr;
}

void MqttClient::StartConnection()
{
    PendingProblem.clear();
    AttemptStarted = Clock::now();
    Mosq = mosquitto_new(Opts.ClientId.toUtf8().constData(), Opts.CleanSession, this);
    if (!Mosq) {
        DropConnection(QStringLiteral("out of memory"), Opts.RetryInterval);
        return;
    }
    mosquitto_connect_callback_set(Mosq, &MqttClient::OnConnect);
    mosquitto_disconnect_callback_set(Mosq, &MqttClient::OnDisconnect);
    mosquitto_publish_callback_set(Mosq, &MqttClient::OnPublish);
    mosquitto_message_callback_set(Mosq, &MqttClient::OnMessage);
    mosquitto_int_option(Mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(Mosq, MOSQ_OPT_TCP_NODELAY, 1);
    // The owner bounds what it has in flight itself (the publisher's window). libmosquitto's own
    // bound of 20 would hold back the rest of a batch and write it a message at a time as the
    // acknowledgements come, a segment each.
    mosquitto_max_inflight_messages_set(Mosq, 0);
    int rc = MOSQ_ERR_SUCCESS;
    if (TlsSettings) {
        if (const std::optional<QString>& problem = TlsSettings->SetupProblem()) {
            DropConnection(*problem, Opts.RefusedRetryInterval);
            return;
        }
        // Our own context, which libmosquitto uses as it is (without its defaults, which would put
        // its own verification in place of ours): OpenSSL checks the chain and the host name, and
        // the context keeps why it rejected a certificate.
        TlsSettings->Clear();
        rc = mosquitto_int_option(Mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_void_option(Mosq, MOSQ_OPT_SSL_CTX, TlsSettings->Handle());
    }
    if (rc == MOSQ_ERR_SUCCESS && !Opts.User.isEmpty())
        rc = mosquitto_username_pw_set(Mosq, Opts.User.toUtf8().constData(),
                                       Opts.Password.isEmpty() ? nullptr : Opts.Password.toUtf8().constData());
    if (rc == MOSQ_ERR_SUCCESS && !Opts.WillTopic.isEmpty())
        rc = mosquitto_will_set(Mosq, Opts.WillTopic.toUtf8().constData(), int(Opts.WillPayload.size()),
                                Opts.WillPayload.constData(), QoS, true);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_connect_async(Mosq, Host.c_str(), Port, Opts.KeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS)
        DropConnection(ErrorText(rc), Opts.RetryInterval);
}

void MqttClient::DropConnection(const QString& why, std::chrono::milliseconds retry)
{
    const bool wasConnected = Connected;
    HeldSocket = -1; // closed with the client
    if (Mosq)
        mosquitto_destroy(Mosq);
    Mosq = nullptr;
    Connected = false;
    NextAttempt = Clock::now() + retry;
    const QString text = wasConnected ? QStringLiteral("the connection to %1 was lost (%2)").arg(Opts.BrokerUrl, why)
                                      : QStringLiteral("cannot connect to %1 (%2)").arg(Opts.BrokerUrl, why);
    const bool again = text == std::exchange(LastProblem, text);
    if (Handle.Problem)
        Handle.Problem(text, again);
}

QString MqttClient::LostWhy(const QString& why) const
{
    if (Connected)
        return why;
    if (TlsSettings && TlsSettings->Rejected())
        return *TlsSettings->Rejected();
    // A TLS listener closes a plain connection without a word; its answer to a hello of our own
    // tells it from a broker that closed for another reason.
    if (!Tls && TlsProbe::AnswersTls(Host, Port, ProbeTimeout))
        return QStringLiteral("the broker expects TLS on this port: use mqtts://");
    if (TlsSettings && TlsSettings->HelloUnanswered())
        return QStringLiteral("the broker closed the connection without answering TLS: if this port takes plain "
                              "connections, use mqtt://");
    return why;
}

void MqttClient::ServeSocket(int timeoutMs, bool gathering)
{
    constexpr short Input = POLLIN | POLLHUP | POLLERR;
    const int socket = mosquitto_socket(Mosq);
    // A hang-up or an error is told whatever is asked for: a lost connection wakes the loop.
    pollfd fds[2] = {{socket, short((gathering ? 0 : POLLIN) | (mosquitto_want_write(Mosq) ? POLLOUT : 0)), 0},
                     {WakeFd, POLLIN, 0}};
    const int ready = poll(fds, 2, timeoutMs);
    if (ready > 0 && (fds[1].revents & POLLIN)) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(WakeFd, &count, sizeof count);
    }
    bool readable = ready > 0 && (fds[0].revents & Input);
    if (gathering && !readable) {
        // Awake anyway: what came meanwhile is read now.
        pollfd input{socket, POLLIN, 0};
        readable = poll(&input, 1, 0) > 0 && (input.revents & Input);
    }
    int rc = MOSQ_ERR_SUCCESS;
    if (readable) {
        LastInputRead = Clock::now();
        rc = mosquitto_loop_read(Mosq, 1);
    }
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(Mosq) >= 0 && ready > 0 && (fds[0].revents & POLLOUT))
        rc = mosquitto_loop_write(Mosq, 1);
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(Mosq) >= 0)
        rc = mosquitto_loop_misc(Mosq);
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_CONN_REFUSED)
        PendingProblem = ErrorText(rc);
}

void MqttClient::WaitForWake(int timeoutMs)
{
    pollfd fd{WakeFd, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) > 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(WakeFd, &count, sizeof count);
    }
}

void MqttClient::CloseGracefully()
{
    if (!Mosq)
        return;
    SendHeld(); // a goodbye's last message
    if (Connected && mosquitto_disconnect(Mosq) == MOSQ_ERR_SUCCESS) {
        // The DISCONNECT goes out at once on an idle socket; a slow one gets a moment.
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(500);
        while (mosquitto_socket(Mosq) >= 0 && mosquitto_want_write(Mosq) && Clock::now() < end)
            ServeSocket(50);
    }
    mosquitto_destroy(Mosq);
    Mosq = nullptr;
    Connected = false;
}

void MqttClient::HoldSends()
{
    const int socket = mosquitto_socket(Mosq);
    if (socket < 0 || socket == HeldSocket)
        return;
    const int on = 1;
    // Without the option (not a TCP socket) every message goes out on its own, as it would anyway.
    if (setsockopt(socket, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0)
        HeldSocket = socket;
}

void MqttClient::SendHeld()
{
    if (HeldSocket < 0)
        return;
    const int socket = std::exchange(HeldSocket, -1);
    // A handler may have lost the connection meanwhile: only the client's own socket, still open.
    if (!Mosq || mosquitto_socket(Mosq) != socket)
        return;
    const int off = 0;
    // Taking the cork off sends what it held at once.
    setsockopt(socket, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
}

std::optional<int> MqttClient::Publish(const std::string& topic, const QByteArray& payload, int qos, bool retain)
{
    if (!Mosq || !Connected)
        return std::nullopt;
    HoldSends();
    int id = 0;
    const int rc = mosquitto_publish(Mosq, &id, topic.c_str(), int(payload.size()), payload.constData(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        PendingProblem = ErrorText(rc);
        return std::nullopt;
    }
    return id;
}

bool MqttClient::Subscribe(const std::string& filter, int qos)
{
    return Mosq && mosquitto_subscribe(Mosq, nullptr, filter.c_str(), qos) == MOSQ_ERR_SUCCESS;
}

void MqttClient::OnConnect(mosquitto*, void*, int rc)
{
    if (rc == 0)
        Push(ConnectedEvent{});
    else
        Push(RefusedEvent{rc});
}

void MqttClient::OnDisconnect(mosquitto*, void*, int rc)
{
    Push(LostEvent{rc == 0 ? MOSQ_ERR_CONN_LOST : rc});
}

void MqttClient::OnPublish(mosquitto*, void*, int messageId)
{
    Push(AckEvent{messageId});
}

void MqttClient::OnMessage(mosquitto*, void*, const mosquitto_message* message)
{
    Push(MessageEvent{QByteArray(message->topic),
                      QByteArray(static_cast<const char*>(message->payload), message->payloadlen)});
}
