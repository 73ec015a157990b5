#include "collect/Collector.h"

#include <QDir>
#include <QFileInfo>

#include "publish/MqttClient.h"
#include "publish/RecordMessage.h"

Collector::Collector(Options options, std::function<void(const QString&)> tell)
    : Opts(std::move(options)), TellLine(std::move(tell)),
      Store(Opts.OutputDirectory, [this](const QString& error) { Tell(error); }),
      RecordFilter(Opts.Broker.Prefix + QStringLiteral("/+/record"))
{
    MqttClient::Options client;
    client.BrokerUrl = Opts.Broker.BrokerUrl;
    client.ClientId = Opts.ClientId;
    client.CleanSession = false;
    client.CaFile = Opts.Broker.CaFile;
    client.User = Opts.Broker.User;
    client.Password = Opts.Password;
    client.RetryInterval = Opts.RetryInterval;
    MqttClient::Handlers handlers;
    handlers.Connected = [this] {
        // The broker keeps the subscription with the session; asking again costs nothing.
        if (!Client->Subscribe(RecordFilter.toStdString(), 1))
            Tell(QStringLiteral("cannot subscribe to %1").arg(RecordFilter));
        Tell(QStringLiteral("connected to %1, collecting %2 into \"%3\"")
                 .arg(Opts.Broker.BrokerUrl, RecordFilter, Opts.OutputDirectory));
    };
    handlers.Problem = [this](const QString& why, bool again) {
        if (!again) // each cause once, not at every attempt
            Tell(why + QStringLiteral(" - trying again"));
    };
    handlers.Received = [this](const QByteArray& topic, const QByteArray& payload) { OnReceived(topic, payload); };
    handlers.Turn = [this] { Turn(); };
    Client = std::make_unique<MqttClient>(std::move(client), std::move(handlers));
}

Collector::~Collector() = default;

std::optional<QString> Collector::Problem() const
{
    if (std::optional<QString> problem = MqttClient::UrlProblem(Opts.Broker.BrokerUrl))
        return problem;
    if (std::optional<QString> problem = RecordMessage::PrefixProblem(Opts.Broker.Prefix))
        return problem;
    if (!Opts.Broker.CaFile.isEmpty() && !QFileInfo(Opts.Broker.CaFile).isReadable())
        return QStringLiteral("The MQTT CA file \"%1\" cannot be read").arg(Opts.Broker.CaFile);
    if (Opts.ClientId.isEmpty() || Opts.ClientId.size() > 23 * 4)
        return QStringLiteral("The client id must be 1 to 92 characters");
    const QFileInfo output(Opts.OutputDirectory);
    if (!output.isDir() || !output.isWritable())
        return QStringLiteral("The output directory \"%1\" does not exist or cannot be written")
            .arg(Opts.OutputDirectory);
    return std::nullopt;
}

int Collector::Run()
{
    Client->Run();
    Client.reset(); // nothing comes any more
    int status = 0;
    if (Store.Pending() > 0) {
        const size_t pending = Store.Pending();
        if (const std::optional<QString> error = Store.Flush()) {
            Tell(QStringLiteral("%1 rows could not be written: %2").arg(Store.Pending()).arg(*error));
            status = 1;
        }
        WrittenRows += pending - Store.Pending();
    }
    Store.WaitForDisk();
    Tell(QStringLiteral("stopped: %1 rows written, %2 duplicates passed over").arg(WrittenRows).arg(DuplicateRows));
    return status;
}

void Collector::Stop()
{
    if (Client)
        Client->Stop();
}

void Collector::OnReceived(const QByteArray& topic, const QByteArray& payload)
{
    // <prefix>/<machine id>/record: the prefix may hold levels of its own.
    const QString text = QString::fromUtf8(topic);
    const QString start = Opts.Broker.Prefix + u'/';
    const QString end = QStringLiteral("/record");
    QString why;
    std::optional<RecordMessage::ParsedRecord> record;
    const QString machine = text.startsWith(start) && text.endsWith(end) && text.size() > start.size() + end.size()
                                ? text.mid(start.size(), text.size() - start.size() - end.size())
                                : QString();
    if (machine.isEmpty())
        why = QStringLiteral("not a record topic");
    else if (const std::optional<QString> problem = RecordMessage::MachineIdProblem(machine))
        why = *problem;
    else
        record = RecordMessage::ParseRecord(payload, why);
    if (!record) {
        // Told once per topic and reason, not once per message.
        if (Rejected[text] != why) {
            Rejected[text] = why;
            Tell(QStringLiteral("a message on %1 is passed over: %2").arg(text, why));
        }
        return;
    }
    switch (Store.Take(machine, *record)) {
    case CollectorStore::Outcome::Taken:
        if (!FirstPending)
            FirstPending = std::chrono::steady_clock::now();
        break;
    case CollectorStore::Outcome::Duplicate:
        ++DuplicateRows;
        break;
    case CollectorStore::Outcome::Rejected:
        break;
    }
}

void Collector::Turn()
{
    if (!FirstPending) {
        Client->TurnWithin(std::nullopt);
        return;
    }
    const auto due = *FirstPending + Opts.GroupWait;
    const auto now = std::chrono::steady_clock::now();
    if (now < due) {
        Client->TurnWithin(std::chrono::duration_cast<std::chrono::milliseconds>(due - now) +
                           std::chrono::milliseconds(1));
        return;
    }
    const size_t pending = Store.Pending();
    const std::optional<QString> error = Store.Flush();
    WrittenRows += pending - Store.Pending();
    if (error) {
        if (*error != std::exchange(LastWriteError, *error))
            Tell(QStringLiteral("rows cannot be written, they wait: ") + *error);
        // Tried again a little later, not with every message.
        FirstPending = now + std::chrono::milliseconds(250);
    } else {
        if (!std::exchange(LastWriteError, QString()).isEmpty())
            Tell(QStringLiteral("rows are written again"));
        FirstPending.reset();
    }
    Client->TurnWithin(FirstPending ? std::optional(Opts.GroupWait) : std::nullopt);
}

void Collector::Tell(const QString& text)
{
    TellLine(text.simplified());
}
