#include "collect/Collector.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "publish/MqttClient.h"
#include "publish/RecordMessage.h"

namespace {

// A topic or a machine id in a line: anyone may make one as long as a message may be.
QString Shown(const QString& text)
{
    return text.size() > TellOnce::KeptLength ? text.left(TellOnce::KeptLength) + QStringLiteral("...") : text;
}

bool IsTaken(CollectorStore::Outcome outcome)
{
    return outcome == CollectorStore::Outcome::Taken || outcome == CollectorStore::Outcome::TakenFarAhead;
}

} // namespace

Collector::Collector(Options options, std::function<void(const QString&)> tell)
    : Opts(std::move(options)), TellLine(std::move(tell)),
      Store(Opts.OutputDirectory, [this](const QString& error) { Tell(error); }),
      RecordFilter(Opts.Broker.Prefix + QStringLiteral("/+/record")),
      FillFilter(Opts.Broker.Prefix + QStringLiteral("/+/fill")),
      StatusFilter(Opts.Broker.Prefix + QStringLiteral("/+/status"))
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
        // The broker keeps the subscriptions with the session; asking again costs nothing.
        for (const QString& filter : {RecordFilter, FillFilter})
            if (!Client->Subscribe(filter.toStdString(), 1))
                Tell(QStringLiteral("cannot subscribe to %1").arg(filter));
        // Only the newest state counts: QoS 0, so the broker queues none of them for the session
        // while the collector is away; each subscription brings the retained ones anew.
        if (Opts.Dashboard && !Client->Subscribe(StatusFilter.toStdString(), 0))
            Tell(QStringLiteral("cannot subscribe to %1").arg(StatusFilter));
        Tell(QStringLiteral("connected to %1, collecting %2 and %3 into \"%4\"%5")
                 .arg(Opts.Broker.BrokerUrl, RecordFilter, FillFilter, Opts.OutputDirectory,
                      Opts.Dashboard ? QStringLiteral(", showing %1 on the dashboard").arg(StatusFilter) : QString()));
    };
    handlers.Problem = [this](const QString& why, bool again) {
        if (!again) // each cause once, not at every attempt
            Tell(why + QStringLiteral(" - trying again"));
    };
    handlers.Received = [this](const QByteArray& topic, const QByteArray& payload) { OnReceived(topic, payload); };
    handlers.Turn = [this] { Turn(); };
    Client = std::make_unique<MqttClient>(std::move(client), std::move(handlers));
    if (!Opts.DatabaseUrl.isEmpty())
        Database = std::make_unique<DatabaseOutbox>(DatabaseStore::Options{Opts.DatabaseUrl, Opts.DatabasePasswordFile});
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
    if (!Opts.DatabaseUrl.isEmpty())
        if (std::optional<QString> problem = DatabaseStore::UrlProblem(Opts.DatabaseUrl))
            return problem;
    if (!Opts.DatabasePasswordFile.isEmpty() && !QFileInfo(Opts.DatabasePasswordFile).isReadable())
        return QStringLiteral("The database password file \"%1\" cannot be read").arg(Opts.DatabasePasswordFile);
    const QFileInfo output(Opts.OutputDirectory);
    if (!output.isDir() || !output.isWritable())
        return QStringLiteral("The output directory \"%1\" does not exist or cannot be written")
            .arg(Opts.OutputDirectory);
    return std::nullopt;
}

int Collector::Run()
{
    if (Database) {
        // A database that cannot be reached yet is tried again with the first rows.
        if (std::optional<QString> problem = Database->Open())
            Tell(*problem + QStringLiteral(" - rows wait for it"));
        else
            Tell(QStringLiteral("writing into the database %1").arg(Opts.DatabaseUrl));
    }
    Client->Run();
    Client.reset(); // nothing comes any more
    int status = 0;
    if (Store.Pending() > 0) {
        Flush(true);
        if (Store.Pending() > 0) {
            Tell(QStringLiteral("%1 rows could not be written").arg(Store.Pending()));
            status = 1;
        }
    }
    Store.WaitForDisk();
    TellUntold();
    Tell(QStringLiteral("stopped: %1 rows and %2 fills written, %3 duplicates passed over")
             .arg(WrittenRows)
             .arg(WrittenFillRows)
             .arg(DuplicateRows));
    if (Database)
        Tell(QStringLiteral("%1 rows and %2 fills new to the database").arg(WrittenDatabaseRows).arg(WrittenDatabaseFills));
    return status;
}

void Collector::Stop()
{
    if (Client)
        Client->Stop();
}

void Collector::OnReceived(const QByteArray& topic, const QByteArray& payload)
{
    // <prefix>/<machine id>/record, /fill or /status: the prefix may hold levels of its own.
    const qint64 received = Opts.Dashboard ? QDateTime::currentMSecsSinceEpoch() : 0;
    const QString text = QString::fromUtf8(topic);
    const QString start = Opts.Broker.Prefix + u'/';
    const QString end = text.mid(text.lastIndexOf(u'/'));
    const bool isFill = end == QStringLiteral("/fill");
    const bool isStatus = end == QStringLiteral("/status") && Opts.Dashboard;
    const QString machine = text.startsWith(start) && (isFill || isStatus || end == QStringLiteral("/record")) &&
                                    text.size() > start.size() + end.size()
                                ? text.mid(start.size(), text.size() - start.size() - end.size())
                                : QString();
    QString why;
    if (machine.isEmpty())
        why = QStringLiteral("not a record or fill topic");
    else if (const std::optional<QString> problem = RecordMessage::MachineIdProblem(machine))
        why = *problem;
    else if (isStatus) {
        if (std::optional<StatusMessage::Parsed> status = StatusMessage::Parse(payload, why)) {
            ToDashboard({machine, received, std::move(*status)});
            return;
        }
    } else if (isFill) {
        if (std::optional<RecordMessage::ParsedFill> fill = RecordMessage::ParseFill(payload, why)) {
            const CollectorStore::Outcome outcome =
                DatabaseHoldsBack() ? CollectorStore::Outcome::Overflow : Store.TakeFill(machine, *fill, &why);
            if (Database && IsTaken(outcome))
                Database->Add(DatabaseStore::FillRow{machine, fill->Run, fill->Fill, fill->Batch});
            Took(outcome, machine, text, QStringLiteral("fill"), fill->Run, fill->Seq, why);
            if (outcome != CollectorStore::Outcome::Duplicate) // a resend is no news
                ToDashboard({machine, received, std::move(*fill)});
            return;
        }
    } else if (std::optional<RecordMessage::ParsedRecord> record = RecordMessage::ParseRecord(payload, why)) {
        const CollectorStore::Outcome outcome =
            DatabaseHoldsBack() ? CollectorStore::Outcome::Overflow : Store.Take(machine, *record, &why);
        if (Database && IsTaken(outcome))
            Database->Add(DatabaseStore::Record{machine, *record, record->UtcOffsetSeconds});
        Took(outcome, machine, text, QStringLiteral("record"), record->Run, record->Seq, why);
        if (outcome != CollectorStore::Outcome::Duplicate)
            ToDashboard({machine, received, std::move(*record)});
        return;
    }
    PassOver(QStringLiteral("topic ") + text, QStringLiteral("a message on %1 is passed over: %2").arg(Shown(text), why));
}

void Collector::ToDashboard(DashboardFeed::Message message)
{
    if (!Opts.Dashboard || Opts.Dashboard->Add(std::move(message)))
        return;
    PassOver(QStringLiteral("dashboard"),
             QStringLiteral("the dashboard does not keep up: messages for it are dropped while %1 wait for it "
                            "(the files get every row all the same)")
                 .arg(DashboardFeed::MaxWaiting));
}

void Collector::Took(CollectorStore::Outcome outcome, const QString& machine, const QString& topic,
                     const QString& noun, const QString& run, uint64_t seq, const QString& why)
{
    switch (outcome) {
    case CollectorStore::Outcome::TakenFarAhead:
        if (Told.First(QStringLiteral("%1 seq %2 %3").arg(noun, machine, run), QStringLiteral("far ahead")))
            Tell(QStringLiteral("a %1 of %2 with seq %3 is written, though it is far beyond the highest of its "
                                "run %4")
                     .arg(noun, Shown(machine))
                     .arg(seq)
                     .arg(run));
        [[fallthrough]];
    case CollectorStore::Outcome::Taken:
        if (!FirstPending)
            FirstPending = std::chrono::steady_clock::now();
        break;
    case CollectorStore::Outcome::Duplicate:
        ++DuplicateRows;
        Owe(machine, run, noun == QStringLiteral("fill"), seq); // sent again: the logger misses its confirmation
        break;
    case CollectorStore::Outcome::Rejected:
        // Refused when taken, so nothing of it is held: told once per machine.
        PassOver(QStringLiteral("machine ") + machine,
                 QStringLiteral("a message on %1 is passed over: %2").arg(Shown(topic), why));
        break;
    case CollectorStore::Outcome::Overflow:
        PassOver(QStringLiteral("held ") + machine,
                 QStringLiteral("records and fills of %1 are passed over until its rows can be written: %2 rows "
                                "wait already")
                     .arg(Shown(machine))
                     .arg(CollectorStore::HeldRowsLimit));
        break;
    }
}

void Collector::PassOver(const QString& key, const QString& text)
{
    // The reason may quote what was sent, and a topic may be as long as a message.
    constexpr qsizetype longest = 4 * TellOnce::KeptLength;
    if (Told.First(key, text)) {
        Tell(text.size() > longest ? text.left(longest) + QStringLiteral("...") : text);
        return;
    }
    ++Untold;
    LastUntold = Shown(key);
}

void Collector::TellUntold()
{
    if (Untold > 0)
        Tell(QStringLiteral("%1 more messages passed over (the last: %2)").arg(Untold).arg(LastUntold));
    Untold = 0;
}

bool Collector::DatabaseHoldsBack() const
{
    return Database && Database->NextRetry() && Store.Pending() >= CollectorStore::HeldRowsLimit;
}

bool Collector::FlushDatabase(std::chrono::steady_clock::time_point now, bool everyMachine)
{
    const DatabaseOutbox::Report report = Database->Flush(now, everyMachine);
    WrittenDatabaseRows += report.Records;
    WrittenDatabaseFills += report.Fills;
    if (report.What == DatabaseOutbox::State::Failed && Told.First(QStringLiteral("database"), *report.Error))
        Tell(QStringLiteral("rows cannot be written to the database, they wait: %1").arg(*report.Error));
    if (report.Recovered) {
        Told.Forget(QStringLiteral("database"));
        Tell(QStringLiteral("rows are written to the database again"));
    }
    return report.What == DatabaseOutbox::State::Written;
}

void Collector::Flush(bool everyMachine)
{
    const auto now = std::chrono::steady_clock::now();
    // The files get a row only once the database has it: what they hold counts as written.
    if (Database && !FlushDatabase(now, everyMachine))
        return;
    const CollectorStore::FlushReport report = Store.Flush(now, everyMachine);
    for (const auto& [series, lowest] : report.WrittenRuns)
        Owe(series.Machine, series.Run, series.Fills, lowest);
    // What is written below a gap is confirmed, so a logger that waits for the confirmation learns
    // what is missing and sends it again.
    for (const auto& [series, after] : report.HeldBack)
        Owe(series.Machine, series.Run, series.Fills, after - 1);
    WrittenRows += report.Written;
    WrittenFillRows += report.Fills;
    for (const auto& [machine, error] : report.Failed)
        if (Told.First(QStringLiteral("write ") + machine, error))
            Tell(QStringLiteral("rows of %1 cannot be written, they wait: %2").arg(Shown(machine), error));
    for (const QString& machine : report.Recovered) {
        Told.Forget(QStringLiteral("write ") + machine);
        Told.Forget(QStringLiteral("held ") + machine);
        Tell(QStringLiteral("rows of %1 are written again").arg(Shown(machine)));
    }
}

void Collector::Owe(const QString& machine, const QString& run, bool fill, uint64_t seq)
{
    const auto key = std::pair{machine, run};
    auto owed = Owed.find(key);
    if (owed == Owed.end()) {
        if (Owed.size() >= OwedKept)
            return;
        owed = Owed.emplace(key, OwedConfirmation{}).first;
    }
    std::optional<uint64_t>& from = fill ? owed->second.Fills : owed->second.Records;
    from = std::min(from.value_or(seq), seq);
}

void Collector::Confirm()
{
    Store.WaitForDisk(); // a confirmation promises the disk, not the system's cache
    for (const auto& [key, owed] : Owed) {
        const auto& [machine, run] = key;
        const QByteArray payload =
            RecordMessage::Confirmation(Store.Confirmation(machine, run, owed.Records, owed.Fills));
        Client->Publish(RecordMessage::ConfirmationTopic(Opts.Broker.Prefix, machine).toStdString(), payload, 1, true);
    }
    Owed.clear();
}

void Collector::Turn()
{
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (Untold > 0 && now >= NextSummary) {
        TellUntold();
        NextSummary = now + Opts.SummaryInterval;
    }
    // Fresh rows wait GroupWait to be written together; a machine whose write failed waits for
    // its retry alone.
    const auto nextRetry = [this] {
        std::optional<steady_clock::time_point> retry = Store.NextRetry();
        if (Database)
            if (const std::optional<steady_clock::time_point> database = Database->NextRetry())
                retry = std::min(retry.value_or(*database), *database);
        return retry;
    };
    const std::optional<steady_clock::time_point> retry = nextRetry();
    if ((FirstPending && now >= *FirstPending + Opts.GroupWait) || (retry && now >= *retry)) {
        Flush(false);
        FirstPending.reset();
    }
    if (!Owed.empty() && now >= NextConfirmation && Client->IsConnected()) {
        Confirm();
        NextConfirmation = now + Opts.ConfirmInterval;
    }
    std::optional<steady_clock::time_point> due = nextRetry();
    if (!Owed.empty() && Client->IsConnected()) // else the next connection's first turn
        due = std::min(due.value_or(NextConfirmation), NextConfirmation);
    if (FirstPending)
        due = std::min(due.value_or(*FirstPending + Opts.GroupWait), *FirstPending + Opts.GroupWait);
    if (Untold > 0)
        due = std::min(due.value_or(NextSummary), NextSummary);
    if (due)
        Client->TurnWithin(std::max(duration_cast<milliseconds>(*due - now), milliseconds(0)) + milliseconds(1));
    else
        Client->TurnWithin(std::nullopt);
}

void Collector::Tell(const QString& text)
{
    TellLine(text.simplified());
}
