#include "publish/MqttPublisher.h"

#include <algorithm>
#include <iterator>
#include <span>

#include <pthread.h>

#include <QDateTime>
#include <QFileInfo>

#include "model/SanitizerMarks.h"
#include "publish/MessageJournal.h"
#include "publish/MqttClient.h"
#include "publish/RecordMessage.h"

namespace {

constexpr int QoS = 1;

// The queue holds records and fills in one order. A fill's entry is this byte and its JSON; a
// record's entry is its JSON alone (a JSON object starts with '{'), so a queue that holds only
// records, as a logger that publishes no fills leaves it, reads back as it was written.
constexpr char FillMark = 'F';

} // namespace

MqttPublisher::MqttPublisher(Options options, QObject* parent) : QObject(parent), Opts(std::move(options)) {}

MqttPublisher::~MqttPublisher()
{
    if (!Client)
        return;
    EndBatch(); // sent before the goodbye, like everything queued
    Client->Stop();
    Thread.join();
    // Records handed over after the thread's last turn are queued all the same.
    QueueHanded();
    Queue->Sync();
}

QString MqttPublisher::Start()
{
    if (Client)
        return QStringLiteral("The MQTT publisher has already started");
    const MqttSettings& broker = Opts.Broker;
    if (std::optional<QString> problem = RecordMessage::MachineIdProblem(broker.MachineId))
        return *problem;
    if (std::optional<QString> problem = RecordMessage::PrefixProblem(broker.Prefix))
        return *problem;
    if (std::optional<QString> problem = MqttClient::UrlProblem(broker.BrokerUrl))
        return *problem;
    if (!broker.CaFile.isEmpty() && !QFileInfo(broker.CaFile).isReadable())
        return QStringLiteral("The MQTT CA file \"%1\" cannot be read").arg(broker.CaFile);
    if (!broker.Confirm.isEmpty() && broker.Confirm != QStringLiteral("broker") &&
        broker.Confirm != QStringLiteral("collector"))
        return QStringLiteral("The MQTT confirmation \"%1\" is none of \"broker\" and \"collector\"").arg(broker.Confirm);
    WaitForCollector = broker.Confirm == QStringLiteral("collector");
    ResendWait = Opts.ResendAfter;
    if (Opts.QueueBound < 1 || Opts.Window < 1)
        return QStringLiteral("The MQTT queue must hold at least one record");
    UtcOffset = QDateTime::currentDateTime().offsetFromUtc();

    if (Opts.QueueDirectory.isEmpty()) {
        Queue = std::make_unique<MessageJournal>(Opts.QueueBound);
    } else {
        QString error;
        Queue = MessageJournal::Open(Opts.QueueDirectory, Opts.QueueBound, error);
        if (!Queue)
            return error;
    }
    QueuedCount = Queue->Size();
    RecordTopic = RecordMessage::RecordTopic(broker.Prefix, broker.MachineId).toStdString();
    FillTopic = RecordMessage::FillTopic(broker.Prefix, broker.MachineId).toStdString();
    StatusTopic = RecordMessage::StatusTopic(broker.Prefix, broker.MachineId).toStdString();
    ConfirmTopic = RecordMessage::ConfirmationTopic(broker.Prefix, broker.MachineId).toStdString();

    MqttClient::Options client;
    client.BrokerUrl = broker.BrokerUrl;
    client.ClientId = QStringLiteral("pourvex-") + broker.MachineId;
    client.CleanSession = true; // the queue is ours
    client.CaFile = broker.CaFile;
    client.User = broker.User;
    client.Password = Opts.Password;
    client.KeepAliveSeconds = std::max(1, Opts.KeepAliveSeconds);
    client.RetryInterval = Opts.RetryInterval;
    client.WillTopic = QString::fromStdString(StatusTopic);
    client.WillPayload = RecordMessage::LastWill();

    MqttClient::Handlers handlers;
    handlers.Connected = [this] { OnConnected(); };
    handlers.Problem = [this](const QString& why, bool again) {
        TakeAcknowledged(); // what the broker took before the loss stays taken
        Sent.clear(); // a new connection sends them again, from the oldest
        Passed = 0;
        Probed = false;
        if (!again)
            Tell(QStringLiteral("MQTT: ") + why + QStringLiteral(" - records are queued"), false);
    };
    handlers.Acknowledged = [this](int messageId) { OnAcknowledged(messageId); };
    handlers.Received = [this](const QByteArray&, const QByteArray& payload) { OnConfirmation(payload); };
    handlers.Turn = [this] { Turn(); };
    handlers.Goodbye = [this] { Goodbye(); };
    Client = std::make_unique<MqttClient>(std::move(client), std::move(handlers));
    LastSync = std::chrono::steady_clock::now();
    Thread = std::thread([this] { Client->Run(); });
    // Named, so that tools (top -H, the benches) tell the publisher's thread from the others.
    pthread_setname_np(Thread.native_handle(), ThreadName);
    return {};
}

void MqttPublisher::PublishRecord(const QByteArray& json)
{
    Hand(json);
}

void MqttPublisher::PublishFill(const QByteArray& json)
{
    Hand(FillMark + json);
}

void MqttPublisher::Hand(QByteArray entry)
{
    if (Client)
        Batch.push_back(std::move(entry));
}

void MqttPublisher::EndBatch()
{
    if (!Client || Batch.empty())
        return;
    {
        const std::lock_guard lock(Mutex);
        if (Handed.empty())
            Handed.swap(Batch);
        else
            Handed.insert(Handed.end(), std::make_move_iterator(Batch.begin()), std::make_move_iterator(Batch.end()));
    }
    Batch.clear();
    Client->Wake();
}

void MqttPublisher::PublishStatus(const QString& state, const QString& unit)
{
    if (!Client)
        return;
    // The records of the state that ends are handed over before the new state.
    EndBatch();
    UtcOffset = QDateTime::currentDateTime().offsetFromUtc();
    {
        const std::lock_guard lock(Mutex);
        NewStatus = RecordMessage::Status(state, QDateTime::currentDateTime(), unit);
    }
    Client->Wake();
}

void MqttPublisher::Turn()
{
    TakeAcknowledged();
    QueueHanded();

    const std::optional<std::chrono::steady_clock::time_point> resendAt = ResendOldest(std::chrono::steady_clock::now());
    if (Client->IsConnected()) {
        if (StatusOwed)
            SendStatus();
        while (Sent.size() < Opts.Window && Passed + Sent.size() < Queue->Size()) {
            const size_t at = Passed + Sent.size();
            const std::vector<QByteArray> next =
                Queue->Read(at, std::min(Opts.Window - Sent.size(), Queue->Size() - at));
            if (next.empty())
                break;
            bool refused = false;
            for (const QByteArray& entry : next) {
                const bool fill = entry.startsWith(FillMark);
                const std::optional<int> id =
                    Client->Publish(fill ? FillTopic : RecordTopic, fill ? entry.sliced(1) : entry, QoS, false);
                if (!id) {
                    refused = true; // the connection is going; the next one sends it
                    break;
                }
                Sent.push_back({*id, false});
            }
            if (refused)
                break;
        }
    }

    // Group commit: the queue reaches the disk a few times a second however fast records come.
    if (Queue->Dirty()) {
        const auto now = std::chrono::steady_clock::now();
        const auto due = LastSync + Opts.SyncInterval;
        if (now >= due) {
            LastSync = now;
            const std::optional<QString> failure = Queue->Sync();
            if (failure && !std::exchange(SyncFailing, true))
                Tell(QStringLiteral("MQTT: the queue cannot be brought to the disk: ") + *failure);
            else if (!failure && std::exchange(SyncFailing, false))
                Tell(QStringLiteral("MQTT: the queue is on the disk again"));
            Client->TurnWithin(std::nullopt);
        } else {
            Client->TurnWithin(std::chrono::duration_cast<std::chrono::milliseconds>(due - now) +
                               std::chrono::milliseconds(1));
        }
    } else {
        Client->TurnWithin(std::nullopt);
    }
    if (resendAt) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*resendAt - std::chrono::steady_clock::now()) +
                          std::chrono::milliseconds(1);
        Client->TurnWithin(std::min(Client->TurnWithinWait().value_or(wait), wait));
    }
    // Acknowledgements need not wake the thread one by one while none of them makes room for a
    // message that waits to be sent.
    const bool allSent = Passed + Sent.size() >= Queue->Size();
    Client->GatherInput(!Sent.empty() && allSent && !SayingGoodbye ? std::optional(Opts.AcknowledgementGather)
                                                                   : std::nullopt);
    QueuedCount = Queue->Size();
    SayOfflineWhenDone();
}

std::optional<std::chrono::steady_clock::time_point> MqttPublisher::ResendOldest(std::chrono::steady_clock::time_point now)
{
    if (!WaitForCollector || Passed == 0 || !Client->IsConnected())
        return std::nullopt;
    const auto due = PassedSince + ResendWait;
    if (now < due)
        return due;
    // Published again beside the ones in flight, their acknowledgements passed over: the collector
    // writes them if it lost them and confirms them in any case, and what its confirmation leaves
    // out is then sent again in full (OnConfirmation).
    for (const QByteArray& entry : Queue->Read(0, std::min(Opts.Window, Passed))) {
        const bool fill = entry.startsWith(FillMark);
        if (!Client->Publish(fill ? FillTopic : RecordTopic, fill ? entry.sliced(1) : entry, QoS, false))
            break;
    }
    Probed = true;
    ResendWait = std::min(2 * ResendWait, std::max(Opts.ResendAfterMost, Opts.ResendAfter));
    return PassedSince + ResendWait;
}

void MqttPublisher::QueueHanded()
{
    std::vector<QByteArray> handed;
    {
        const std::lock_guard lock(Mutex);
        handed.swap(Handed);
        if (NewStatus) {
            LastStatus = *std::exchange(NewStatus, std::nullopt);
            StatusOwed = true;
        }
    }
    // The whole batch in one write to the queue; what cannot be appended is dropped and counted
    // one by one, and the rest tried again.
    for (size_t at = 0; at < handed.size();) {
        size_t appended = 0;
        const MessageJournal::AppendResult result =
            Queue->Append(std::span<const QByteArray>(handed).subspan(at), appended);
        if (appended > 0 && Dropping != DropCause::None)
            TellTakingAgain();
        at += appended;
        switch (result) {
        case MessageJournal::AppendResult::Appended:
            break;
        case MessageJournal::AppendResult::Full:
            ++DroppedCount;
            if (std::exchange(Dropping, DropCause::Full) == DropCause::None)
                Tell(WaitForCollector
                         ? QStringLiteral("MQTT: the queue holds %1 records, as many as it keeps, that the collector "
                                          "has not confirmed - newer records are dropped and counted until it "
                                          "confirms them")
                               .arg(Queue->Bound())
                         : QStringLiteral("MQTT: the queue holds %1 records, as many as it keeps - newer records are "
                                          "dropped and counted until the broker takes them")
                               .arg(Queue->Bound()));
            ++at;
            break;
        case MessageJournal::AppendResult::Failed:
            ++DroppedCount;
            if (std::exchange(Dropping, DropCause::Failed) == DropCause::None)
                Tell(QStringLiteral("MQTT: a record cannot be queued, it is dropped: ") + Queue->LastError());
            ++at;
            break;
        }
    }
}

void MqttPublisher::TellTakingAgain()
{
    Dropping = DropCause::None;
    Tell(QStringLiteral("MQTT: the queue takes records again - %1 dropped since the start").arg(DroppedCount.load()));
}

void MqttPublisher::OnConnected()
{
    StatusOwed = !LastStatus.isEmpty();
    // The retained confirmation comes at once, the later ones as the collector writes.
    if (WaitForCollector && !Client->Subscribe(ConfirmTopic, QoS))
        Tell(QStringLiteral("MQTT: cannot subscribe to %1 - records stay queued").arg(QString::fromStdString(ConfirmTopic)));
    Tell(QStringLiteral("MQTT: connected to %1").arg(Opts.Broker.BrokerUrl), true);
}

void MqttPublisher::SendStatus()
{
    if (Client->Publish(StatusTopic, LastStatus, QoS, true))
        StatusOwed = false;
}

void MqttPublisher::OnAcknowledged(int messageId)
{
    if (GoodbyeId && *GoodbyeId == messageId) {
        Client->Finish();
        return;
    }
    const auto sent = std::find_if(Sent.begin(), Sent.end(), [&](const InFlight& f) { return f.MessageId == messageId; });
    if (sent != Sent.end()) // not the status
        sent->Acknowledged = true;
}

void MqttPublisher::TakeAcknowledged()
{
    const auto done = std::find_if(Sent.begin(), Sent.end(), [](const InFlight& f) { return !f.Acknowledged; });
    const size_t count = size_t(done - Sent.begin());
    if (count == 0)
        return;
    Sent.erase(Sent.begin(), done);
    if (WaitForCollector) {
        if (Passed == 0)
            PassedSince = std::chrono::steady_clock::now();
        Passed += count;
        RemoveConfirmed(); // a confirmation may have come before the broker's acknowledgement
        return;
    }
    Queue->Remove(count);
    DeliveredCount += count;
    // A full queue that the broker empties has room again: the count is told now, not when (or if)
    // the next record comes.
    if (Dropping == DropCause::Full && Queue->Size() < Queue->Bound())
        TellTakingAgain();
    SayOfflineWhenDone();
}

void MqttPublisher::OnConfirmation(const QByteArray& payload)
{
    // Only the collector may write the topic (the broker's access rights): what cannot be read is
    // passed over.
    QString why;
    std::optional<RecordMessage::Confirmed> confirmed = RecordMessage::ParseConfirmation(payload, why);
    if (!confirmed)
        return;
    TakeAcknowledged();
    const QString run = confirmed->Run;
    ResendWait = Opts.ResendAfter; // the collector is there
    Confirmations[run] = {std::move(*confirmed), ++ConfirmationUses};
    if (Confirmations.size() > ConfirmedRunsKept)
        Confirmations.erase(std::min_element(Confirmations.begin(), Confirmations.end(), [](const auto& a, const auto& b) {
            return a.second.LastUse < b.second.LastUse;
        }));
    RemoveConfirmed();
    // The collector writes, yet not what the broker took from us long ago: it was lost on the way
    // (a broker restarted without its store, a collector killed before it wrote). Sent again, from
    // the oldest on; what arrives twice the collector passes over.
    const bool probed = std::exchange(Probed, false);
    if (Passed > 0 && (probed || std::chrono::steady_clock::now() - PassedSince >= Opts.ResendAfter)) {
        Passed = 0;
        Sent.clear();
        Client->Wake();
    }
}

bool MqttPublisher::IsConfirmed(const QByteArray& entry) const
{
    const bool fill = entry.startsWith(FillMark);
    const std::optional<std::pair<QString, uint64_t>> key = RecordMessage::RunAndSeqOf(fill ? entry.sliced(1) : entry);
    if (!key)
        return true; // no message of a series: no confirmation can name it, the broker's must do
    const auto known = Confirmations.find(key->first);
    if (known == Confirmations.end())
        return false;
    const RecordMessage::Confirmed::Ranges& ranges = fill ? known->second.Confirmed.Fills : known->second.Confirmed.Records;
    const auto range = std::upper_bound(ranges.begin(), ranges.end(), key->second,
                                        [](uint64_t seq, const auto& r) { return seq < r.first; });
    return range != ranges.begin() && key->second <= std::prev(range)->second;
}

void MqttPublisher::RemoveConfirmed()
{
    constexpr size_t chunk = 64;
    size_t confirmed = 0;
    while (confirmed < Passed) {
        const std::vector<QByteArray> entries = Queue->Read(confirmed, std::min(chunk, Passed - confirmed));
        const auto open = std::find_if(entries.begin(), entries.end(), [this](const QByteArray& e) { return !IsConfirmed(e); });
        confirmed += size_t(open - entries.begin());
        if (open != entries.end() || entries.empty())
            break;
    }
    if (confirmed == 0)
        return;
    Queue->Remove(confirmed);
    Passed -= confirmed;
    PassedSince = std::chrono::steady_clock::now();
    DeliveredCount += confirmed;
    if (Dropping == DropCause::Full && Queue->Size() < Queue->Bound())
        TellTakingAgain();
    SayOfflineWhenDone();
}

void MqttPublisher::Goodbye()
{
    // What is queued goes first, for a little while, so a logger that is stopped leaves nothing
    // behind to send at its next start.
    QueueHanded(); // what was handed over before the stop is part of what is queued
    SayingGoodbye = true;
    GoodbyeBy = std::chrono::steady_clock::now() + GoodbyeQueueWait;
    SayOfflineWhenDone();
}

void MqttPublisher::SayOfflineWhenDone()
{
    if (!SayingGoodbye || GoodbyeId)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (Queue->Size() > 0 && now < GoodbyeBy) {
        Client->TurnWithin(std::chrono::duration_cast<std::chrono::milliseconds>(GoodbyeBy - now) +
                           std::chrono::milliseconds(1));
        return;
    }
    // A goodbye is no abnormal end, so the broker keeps the will to itself: say "offline" ourselves.
    GoodbyeId = Client->Publish(StatusTopic, RecordMessage::Status(RecordMessage::StateOffline, Now()), QoS, true);
    if (!GoodbyeId)
        Client->Finish();
}

QDateTime MqttPublisher::Now() const
{
    // The local time zone is not looked up here: the publisher's thread stays out of the C
    // library's time zone state, which the owner's thread uses without a lock of ours.
    return QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch(), Qt::OffsetFromUTC, UtcOffset);
}

void MqttPublisher::Tell(const QString& text, std::optional<bool> connected)
{
    // ThreadSanitizer does not see Qt hand the call over to the owner's thread (Debian's Qt is not
    // built with it): this thread's part of posting it is hidden from it, as for the link's turns.
    SanitizerMarks::IgnoreBegin();
    QMetaObject::invokeMethod(
        this,
        [this, text, connected] {
            if (connected)
                Connected = *connected;
            Report(text);
        },
        Qt::QueuedConnection);
    SanitizerMarks::IgnoreEnd();
}

void MqttPublisher::Report(const QString& text)
{
    if (text == std::exchange(LastReport, text))
        return;
    Q_EMIT ConnectionChanged(text);
}
