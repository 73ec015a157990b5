#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QString>

#include "collect/CollectorStore.h"
#include "collect/DatabaseOutbox.h"
#include "collect/TellOnce.h"
#include "collect/dashboard/DashboardFeed.h"
#include "publish/MqttSettings.h"

class MqttClient;

// Gathers every machine's records and fills from the broker into CSV files, and into a PostgreSQL
// database when one is given: subscribed to <prefix>/+/record and <prefix>/+/fill at QoS 1 with a
// session the broker keeps while the collector is away, so nothing published meanwhile is lost;
// each record and each fill written once (see CollectorStore). With a database, a row goes to the
// files only once it is in the database, so what the files (and .collected) hold, the database
// holds too: while the database cannot be written, the rows wait for it.
//
// What is written and on the disk is confirmed to each machine's logger, per run, on
// <prefix>/<machine id>/ack (retained, see RecordMessage::Confirmed), at most every
// ConfirmInterval: a logger that waits for it keeps every message until then, so a message the
// collector took and lost (killed before it wrote) or passed over (while its rows could not be
// written) is sent again. A message that comes again is confirmed again.
//
// With a dashboard, it also subscribes to <prefix>/+/status (the loggers' retained states) and
// hands every status, and every record and fill it did not have already, to the dashboard's feed.
class Collector
{
public:
    struct Options
    {
        MqttSettings Broker;   // BrokerUrl, Prefix, CaFile, User (MachineId is not used)
        QString Password;
        QString OutputDirectory;
        QString ClientId;      // the broker keeps the session under it
        // PostgreSQL: a libpq URL or conninfo without a password; empty: none. The password comes
        // from DatabasePasswordFile, or the file PGPASSFILE names.
        QString DatabaseUrl;
        QString DatabasePasswordFile;
        // Rows wait at most this long to be written together.
        std::chrono::milliseconds GroupWait{10};
        std::chrono::milliseconds RetryInterval{1000};
        // Messages passed over without a line of their own are summed up at most this often.
        std::chrono::milliseconds SummaryInterval{5000};
        std::chrono::milliseconds ConfirmInterval{100};
        // The dashboard's messages go here; none: no dashboard, no status subscription.
        DashboardFeed* Dashboard = nullptr;
    };
    // Runs with a confirmation owed, at most: past it, a run waits for its next message.
    static constexpr size_t OwedKept = 4096;

    // Causes remembered to be told once (topics, machines, runs); past it, they are summed up.
    static constexpr size_t ToldKept = 1000;

    Collector(Options options, std::function<void(const QString&)> tell);
    ~Collector();

    // Why the options cannot be used, or none.
    std::optional<QString> Problem() const;
    // Serves the broker until Stop; writes what is left and waits for the disk. The exit status:
    // 0, or 1 when rows could not be written.
    int Run();
    // Any thread, and a signal handler: Run ends soon.
    void Stop();

    // Records' rows and fills written, and messages of either passed over as written already.
    uint64_t Written() const { return WrittenRows; }
    uint64_t WrittenFills() const { return WrittenFillRows; }
    uint64_t Duplicates() const { return DuplicateRows; }
    // Records' rows and fills new to the database.
    uint64_t DatabaseRows() const { return WrittenDatabaseRows; }
    uint64_t DatabaseFills() const { return WrittenDatabaseFills; }

private:
    void OnReceived(const QByteArray& topic, const QByteArray& payload);
    // Hands a message to the dashboard, when there is one; a full feed is told once.
    void ToDashboard(DashboardFeed::Message message);
    // What became of a message taken to the store: noun "record" or "fill".
    void Took(CollectorStore::Outcome outcome, const QString& machine, const QString& topic, const QString& noun,
              const QString& run, uint64_t seq, const QString& why);
    void Turn();
    void Flush(bool everyMachine);
    // Writes the rows waiting for the database; false while they cannot be written.
    bool FlushDatabase(std::chrono::steady_clock::time_point now, bool everyMachine);
    // The database cannot be written and as many rows wait as are held: new messages are passed over.
    bool DatabaseHoldsBack() const;
    void PassOver(const QString& key, const QString& text);
    void Owe(const QString& machine, const QString& run, bool fill, uint64_t seq);
    // Publishes the confirmations owed, once what they confirm is on the disk.
    void Confirm();
    void TellUntold();
    void Tell(const QString& text);

    const Options Opts;
    const std::function<void(const QString&)> TellLine;
    std::unique_ptr<MqttClient> Client;
    CollectorStore Store;
    std::unique_ptr<DatabaseOutbox> Database; // with a database URL
    QString RecordFilter;
    QString FillFilter;
    QString StatusFilter;
    std::optional<std::chrono::steady_clock::time_point> FirstPending;
    struct OwedConfirmation
    {
        std::optional<uint64_t> Records; // the lowest seq since the last confirmation
        std::optional<uint64_t> Fills;
    };
    std::map<std::pair<QString, QString>, OwedConfirmation> Owed; // machine id, run id
    std::chrono::steady_clock::time_point NextConfirmation;
    std::atomic<uint64_t> WrittenRows{0};
    std::atomic<uint64_t> WrittenFillRows{0};
    std::atomic<uint64_t> DuplicateRows{0};
    std::atomic<uint64_t> WrittenDatabaseRows{0};
    std::atomic<uint64_t> WrittenDatabaseFills{0};
    TellOnce Told{ToldKept};
    uint64_t Untold = 0; // messages passed over since the last summary, without a line of their own
    QString LastUntold;  // the last of them
    std::chrono::steady_clock::time_point NextSummary; // the earliest time of the next summary
};
