#include "collect/Collector.h"

#include <mutex>
#include <thread>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "collect/dashboard/PlantModel.h"
#include "persistence/FillsCsv.h"
#include "publish/MqttClient.h"
#include "publish/MqttPublisher.h"
#include "publish/RecordMessage.h"
#include "tests/publish/TestBroker.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/Loopback.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/RecordText.h"

namespace {

// The longest a step may take. Waits end as soon as their condition holds, so the full time is
// spent only when something fails.
constexpr int Wait = 60000;

// A broker that keeps the collector's session, and every message for it, over its own restart.
TestBroker PlantBroker()
{
    // Zero lifts the broker's limit on queued messages; with a limit, it could drop some of those
    // it holds for an absent collector.
    return TestBroker(true, "max_queued_messages 0\n");
}

// The collector on a thread of its own, as its program runs it on the main thread.
class RunningCollector
{
public:
    RunningCollector(const QString& url, const QString& output,
                     std::chrono::milliseconds summaryInterval = std::chrono::milliseconds(5000),
                     const QString& databaseUrl = {}, DashboardFeed* dashboard = nullptr)
    {
        Collector::Options options;
        options.Dashboard = dashboard;
        options.DatabaseUrl = databaseUrl;
        options.SummaryInterval = summaryInterval;
        options.Broker.BrokerUrl = url;
        options.OutputDirectory = output;
        options.ClientId = QStringLiteral("test-collector");
        options.RetryInterval = std::chrono::milliseconds(200);
        Instance = std::make_unique<Collector>(options, [this](const QString& text) {
            const std::lock_guard lock(Mutex);
            Told << text;
        });
        EXPECT_EQ(Instance->Problem(), std::nullopt);
        Thread = std::thread([this] { Status = Instance->Run(); });
    }
    ~RunningCollector() { Stop(); }

    int Stop()
    {
        if (Thread.joinable()) {
            Instance->Stop();
            Thread.join();
        }
        return Status;
    }
    bool Has(const QString& part)
    {
        const std::lock_guard lock(Mutex);
        return std::any_of(Told.begin(), Told.end(), [&](const QString& text) { return text.contains(part); });
    }
    QStringList Lines()
    {
        const std::lock_guard lock(Mutex);
        return Told;
    }
    qsizetype Count(const QString& part)
    {
        const std::lock_guard lock(Mutex);
        return std::count_if(Told.begin(), Told.end(), [&](const QString& text) { return text.contains(part); });
    }
    Collector& Get() { return *Instance; }

private:
    std::unique_ptr<Collector> Instance;
    std::thread Thread;
    int Status = -1;
    std::mutex Mutex;
    QStringList Told;
};

// A tenth of a second per record: number 400 falls at 08:00:40, so the records of a test share one
// date and one file.
QDateTime TimeOf(int seq)
{
    return QDateTime(QDate(2026, 12, 18), QTime(8, 0)).addMSecs(seq * 100);
}

// The record of seq, or of seq as it looks under another sequence number.
QByteArray Message(const QString& run, int seq, std::optional<uint64_t> seqSent = std::nullopt)
{
    return RecordMessage::Record(run, seqSent.value_or(uint64_t(seq)), TimeOf(seq), ReadyRecord(seq), seq % 7 == 0);
}

QByteArray Row(int seq)
{
    const LogRow::Row row = LogRow::Build(ReadyRecord(seq), seq % 7 == 0, LocalTime{TimeOf(seq).date(), TimeOf(seq).time()});
    return QStringList(row.begin(), row.end()).join(u',').toLatin1();
}

// The data rows of a machine's file of 2026-12-18.
QByteArrayList Rows(const QString& output, const QString& machine)
{
    // A file that does not exist yet counts as no rows, which lets the tests poll from before the
    // first save.
    QFile file(output + u'/' + machine + QStringLiteral("/2026-12-18.csv"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArrayList lines = file.readAll().split('\n');
    // Drops the header, then the empty piece that split leaves after the final line end.
    if (!lines.isEmpty())
        lines.removeFirst();
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QByteArrayList RowsOf(int first, int last)
{
    QByteArrayList rows;
    for (int seq = first; seq <= last; ++seq)
        rows << Row(seq);
    return rows;
}

// mosquitto_pub, the broker's own client: a message just as given, at QoS 1.
bool Publish(const TestBroker& broker, const QString& topic, const QByteArray& payload, bool retain = false)
{
    QStringList arguments{"-h", "127.0.0.1", "-p", QString::number(broker.PortNumber()), "-q", "1", "-t",
                          topic, "-m", QString::fromUtf8(payload)};
    if (retain)
        arguments << "-r";
    ChildProcess pub("mosquitto_pub", arguments);
    return pub.Started() && pub.Wait(Wait) == 0;
}

// The fill of container seq, ending on 2026-12-18, or as it looks under another sequence number.
::Fill FillNumber(int seq)
{
    ::Fill fill;
    fill.ContainerNumber = seq;
    fill.Kind = seq % 3 == 0 ? FillKind::Manual : FillKind::Auto;
    fill.Target = 500;
    fill.NetWeight = 495 + seq % 11;
    fill.Settled = seq % 4 != 0;
    fill.Held = seq % 7 == 0;
    fill.Result = fill.NetWeight < 498 ? FillResult::Under : FillResult::In;
    fill.Duration = 3000 + seq;
    return fill;
}

QByteArray FillMessage(const QString& run, int seq, std::optional<uint64_t> seqSent = std::nullopt)
{
    return RecordMessage::Fill(run, seqSent.value_or(uint64_t(seq)), FillNumber(seq), TimeOf(seq).addMSecs(-3000),
                               TimeOf(seq), QStringLiteral("Lot %1").arg(seq / 10));
}

QByteArray FillLine(int seq)
{
    const QDateTime start = TimeOf(seq).addMSecs(-3000);
    return FillsCsv::Line(FillNumber(seq), LocalTime{start.date(), start.time()},
                          LocalTime{TimeOf(seq).date(), TimeOf(seq).time()}, QStringLiteral("Lot %1").arg(seq / 10));
}

QByteArray FillLines(std::initializer_list<std::pair<int, int>> ranges)
{
    QByteArray lines;
    for (const auto& [first, last] : ranges)
        for (int seq = first; seq <= last; ++seq)
            lines += FillLine(seq);
    return lines;
}

// A machine's fills file of 2026-12-18 after its header, or "(no header)".
QByteArray Fills(const QString& output, const QString& machine)
{
    QFile file(output + u'/' + machine + QStringLiteral("/2026-12-18-fills.csv"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    const QByteArray header = FillsCsv::HeaderLine() + '\n';
    return text.startsWith(header) ? text.mid(header.size()) : QByteArray("(no header)");
}

// The next count records of run-1 after seq, and a fill after every fifth record, numbered in their
// own series.
void PublishWithFills(MqttPublisher& line, int& seq, int count)
{
    for (int i = 0; i < count; ++i) {
        line.PublishRecord(Message("run-1", ++seq));
        if (seq % 5 == 0)
            line.PublishFill(FillMessage("run-1", seq / 5));
    }
    line.EndBatch();
}

MqttPublisher::Options PublisherFor(const TestBroker& broker, const QString& machine)
{
    MqttPublisher::Options options;
    options.Broker.BrokerUrl = broker.Url();
    options.Broker.MachineId = machine;
    // Short, so that a publisher finds a restarted broker again without slowing the test.
    options.RetryInterval = std::chrono::milliseconds(200);
    return options;
}

// A collector on a broker that queues nothing of a session while its client is away (beyond the
// messages in flight), so that what another client takes under the collector's id is gone.
struct ConfirmingPlant
{
    TestBroker Broker{false, "max_queued_messages 0\n"};
    QTemporaryDir Output;
    std::unique_ptr<RunningCollector> Collector;

    bool Start()
    {
        if (!Broker.Start())
            return false;
        Collector = std::make_unique<RunningCollector>(Broker.Url(), Output.path());
        return WaitFor([&] { return Collector->Has("connected to"); }, Wait);
    }

    // A logger that waits for the collector's confirmation and sends again after resendAfter.
    MqttPublisher::Options Line(std::chrono::milliseconds resendAfter) const
    {
        MqttPublisher::Options options = PublisherFor(Broker, "line-1");
        options.Broker.Confirm = "collector";
        options.ResendAfter = resendAfter;
        return options;
    }
};

// Another client under the collector's id takes count messages of the topics from its session
// while the collector is away: the broker has given them away.
void TakeFromTheCollectorsSession(const TestBroker& broker, int count, const QStringList& topics)
{
    QStringList arguments{"-h", "127.0.0.1", "-p", QString::number(broker.PortNumber()), "-q", "1", "-c", "-i",
                          "test-collector"};
    for (const QString& topic : topics)
        arguments << "-t" << topic;
    arguments << "-C" << QString::number(count) << "-W" << "20";
    ChildProcess thief("mosquitto_sub", arguments);
    ASSERT_TRUE(thief.Started());
    ASSERT_EQ(thief.Wait(Wait), 0);
}

TEST(Collector, WritesEachMachinesRecordsOnceInTheLoggersFormat)
{
    TestBroker broker = PlantBroker();
    ASSERT_TRUE(broker.Start());
    QTemporaryDir output;
    RunningCollector collector(broker.Url(), output.path());
    ASSERT_TRUE(WaitFor([&] { return collector.Has("connected to"); }, Wait));

    MqttPublisher line1(PublisherFor(broker, "line-1"));
    MqttPublisher line2(PublisherFor(broker, "line-2"));
    ASSERT_EQ(line1.Start(), QString());
    ASSERT_EQ(line2.Start(), QString());
    for (int seq = 1; seq <= 200; ++seq) {
        line1.PublishRecord(Message("run-1", seq));
        line1.EndBatch();
        if (seq <= 50)
            line2.PublishRecord(Message("run-2", seq));
        line2.EndBatch();
    }
    // Sent again, as after a lost connection, and things that are no record of a machine.
    ASSERT_TRUE(Publish(broker, "pourvex/line-1/record", Message("run-1", 17)));
    ASSERT_TRUE(Publish(broker, "pourvex/line-1/record", "{\"run\": 1}"));
    ASSERT_TRUE(Publish(broker, "pourvex/../record", Message("run-x", 1)));
    ASSERT_TRUE(WaitFor([&] { return Rows(output.path(), "line-1").size() >= 200 && Rows(output.path(), "line-2").size() >= 50 &&
                                     collector.Get().Duplicates() >= 1 && collector.Has("pourvex/../record is passed over"); },
                        Wait));
    EXPECT_EQ(Rows(output.path(), "line-1"), RowsOf(1, 200));
    EXPECT_EQ(Rows(output.path(), "line-2"), RowsOf(1, 50));
    EXPECT_TRUE(collector.Has("pourvex/line-1/record is passed over")) << collector.Lines().join('\n').toStdString();
    EXPECT_TRUE(collector.Has("pourvex/../record is passed over")) << collector.Lines().join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(output.path()).absoluteFilePath("../record")));
    EXPECT_EQ(collector.Stop(), 0);
}

// The dashboard gets each logger's retained status (with its unit), its records and its fills,
// but no resend: the card shows the newest record, not one that came again.
TEST(Collector, HandsStatusesRecordsAndFillsToTheDashboard)
{
    TestBroker broker = PlantBroker();
    ASSERT_TRUE(broker.Start());
    // Retained before the collector subscribes, as a logger that runs already left it.
    ASSERT_TRUE(Publish(broker, "pourvex/line-1/status",
                        RecordMessage::Status(RecordMessage::StateConnected, TimeOf(0), "dg"), true));
    QTemporaryDir output;
    PlantModel plant;
    DashboardFeed feed(plant);
    RunningCollector collector(broker.Url(), output.path(), std::chrono::milliseconds(5000), {}, &feed);
    ASSERT_TRUE(WaitFor([&] { return collector.Has("connected to"); }, Wait));
    EXPECT_TRUE(collector.Has("showing pourvex/+/status on the dashboard"));

    const auto machine = [&](const QString& id) {
        for (const QJsonValue& m : plant.MachinesJson(QDateTime::currentDateTime()))
            if (m[QStringLiteral("id")].toString() == id)
                return m.toObject();
        return QJsonObject();
    };
    ASSERT_TRUE(WaitFor([&] { return !machine("line-1").isEmpty(); }, Wait));
    EXPECT_EQ(machine("line-1")[QStringLiteral("state")].toString(), RecordMessage::StateConnected);

    for (int seq = 1; seq <= 3; ++seq)
        ASSERT_TRUE(Publish(broker, "pourvex/line-1/record", Message("run-1", seq)));
    ASSERT_TRUE(Publish(broker, "pourvex/line-1/record", Message("run-1", 2))); // sent again
    ASSERT_TRUE(Publish(broker, "pourvex/line-1/fill", FillMessage("run-1", 4)));
    ASSERT_TRUE(Publish(broker, "pourvex/line-2/status", "{\"state\": \"asleep\"}"));
    ASSERT_TRUE(Publish(broker, "pourvex/line-2/status", RecordMessage::LastWill()));
    ASSERT_TRUE(WaitFor(
        [&] {
            return !machine("line-1")[QStringLiteral("lastFill")].isNull() && !machine("line-2").isEmpty() &&
                   collector.Get().Duplicates() >= 1;
        },
        Wait));
    QCoreApplication::processEvents(); // what came with the resend, if anything did
    const QJsonObject line1 = machine("line-1");
    EXPECT_EQ(line1[QStringLiteral("lastRecord")][QStringLiteral("seq")].toInteger(), 3);
    EXPECT_EQ(line1[QStringLiteral("unit")].toString(), "dg");
    EXPECT_TRUE(line1[QStringLiteral("display")].isObject());
    EXPECT_EQ(line1[QStringLiteral("lastFill")][QStringLiteral("container")].toInteger(), 4);
    EXPECT_EQ(line1[QStringLiteral("statistics")][QStringLiteral("count")].toInteger(), 1);
    EXPECT_EQ(machine("line-2")[QStringLiteral("state")].toString(), RecordMessage::StateOffline);
    EXPECT_TRUE(collector.Has("pourvex/line-2/status is passed over: no known state"))
        << collector.Lines().join('\n').toStdString();
    // The rows reach the file with the next group commit, a moment after the dashboard has them.
    EXPECT_TRUE(WaitFor([&] { return Rows(output.path(), "line-1").size() >= 3; }, Wait));
    EXPECT_EQ(Rows(output.path(), "line-1"), RowsOf(1, 3));
    EXPECT_EQ(collector.Stop(), 0);
}

TEST(Collector, NothingIsLostOrDoubledOverARestartOfTheBrokerOrOfItself)
{
    TestBroker broker = PlantBroker();
    ASSERT_TRUE(broker.Start());
    QTemporaryDir output;
    auto collector = std::make_unique<RunningCollector>(broker.Url(), output.path());
    ASSERT_TRUE(WaitFor([&] { return collector->Has("connected to"); }, Wait));
    MqttPublisher line(PublisherFor(broker, "line-1"));
    ASSERT_EQ(line.Start(), QString());

    int seq = 0;
    const auto publish = [&](int count) {
        for (int i = 0; i < count; ++i)
            line.PublishRecord(Message("run-1", ++seq));
        line.EndBatch();
    };
    publish(100);
    ASSERT_TRUE(WaitFor([&] { return Rows(output.path(), "line-1").size() >= 100; }, Wait));

    // The collector away: the broker keeps what comes for its session.
    EXPECT_EQ(collector->Stop(), 0);
    collector.reset();
    publish(100);
    ASSERT_TRUE(WaitFor([&] { return line.Delivered() >= 200; }, Wait));
    collector = std::make_unique<RunningCollector>(broker.Url(), output.path());
    ASSERT_TRUE(WaitFor([&] { return Rows(output.path(), "line-1").size() >= 200; }, Wait));

    // The broker away: the publisher queues, the collector comes back to its session.
    broker.Stop();
    publish(100);
    ASSERT_TRUE(broker.Start());
    publish(100);
    ASSERT_TRUE(WaitFor([&] { return Rows(output.path(), "line-1").size() >= 400; }, Wait));
    EXPECT_TRUE(collector->Has("was lost")) << collector->Lines().join('\n').toStdString();
    // A moment for anything sent twice to come, and be passed over.
    WaitFor([] { return false; }, 500);
    EXPECT_EQ(Rows(output.path(), "line-1"), RowsOf(1, 400));
    EXPECT_EQ(collector->Stop(), 0);
}

// Fills come with the records from one queue; each is written once, in the fills file's format,
// though the collector was away and came back and a fill was sent again.
TEST(Collector, WritesEachMachinesFillsOnceOverARestartAndAResend)
{
    TestBroker broker = PlantBroker();
    ASSERT_TRUE(broker.Start());
    QTemporaryDir output;
    auto collector = std::make_unique<RunningCollector>(broker.Url(), output.path());
    ASSERT_TRUE(WaitFor([&] { return collector->Has("connected to"); }, Wait));
    MqttPublisher line(PublisherFor(broker, "line-1"));
    ASSERT_EQ(line.Start(), QString());

    int seq = 0;
    const auto publish = [&](int count) { PublishWithFills(line, seq, count); };
    publish(100);
    ASSERT_TRUE(WaitFor([&] { return Fills(output.path(), "line-1").size() >= FillLines({{1, 20}}).size(); }, Wait));
    EXPECT_EQ(collector->Stop(), 0);
    EXPECT_TRUE(collector->Has("stopped: 100 rows and 20 fills written")) << collector->Lines().join('\n').toStdString();
    collector.reset();

    publish(100); // kept by the broker for the collector's session
    ASSERT_TRUE(WaitFor([&] { return line.Delivered() >= 240; }, Wait));
    collector = std::make_unique<RunningCollector>(broker.Url(), output.path());
    ASSERT_TRUE(WaitFor([&] { return Fills(output.path(), "line-1").size() >= FillLines({{1, 40}}).size(); }, Wait));
    // Sent again, and a fill message that is none.
    ASSERT_TRUE(Publish(broker, "pourvex/line-1/fill", FillMessage("run-1", 7)));
    ASSERT_TRUE(Publish(broker, "pourvex/line-1/fill", FillMessage("run-1", 38)));
    ASSERT_TRUE(Publish(broker, "pourvex/line-1/fill", Message("run-1", 41)));
    ASSERT_TRUE(WaitFor([&] { return collector->Get().Duplicates() >= 2 && collector->Has("/fill is passed over"); },
                        Wait));
    EXPECT_EQ(Fills(output.path(), "line-1"), FillLines({{1, 40}}));
    EXPECT_EQ(Rows(output.path(), "line-1"), RowsOf(1, 200));
    EXPECT_TRUE(collector->Has("a message on pourvex/line-1/fill is passed over: no start or end time"))
        << collector->Lines().join('\n').toStdString();
    EXPECT_EQ(collector->Stop(), 0);
}

// With a database, every row and fill goes there as into the files, once; while the database is
// away the rows wait for it, and the files get them only once the database has them, so both hold
// the same rows afterwards.
TEST(Collector, WritesTheDatabaseAndTheFilesAlikeThoughTheDatabaseGoesAway)
{
    PostgresServer server;
    if (const std::optional<QString> why = server.Unavailable())
        GTEST_SKIP() << "no PostgreSQL server for the test: " << why->toStdString();
    ASSERT_EQ(server.Start(), std::nullopt);
    ASSERT_EQ(server.Run("postgres", "CREATE DATABASE plant"), QString());
    TestBroker broker = PlantBroker();
    ASSERT_TRUE(broker.Start());
    QTemporaryDir output;
    RunningCollector collector(broker.Url(), output.path(), std::chrono::milliseconds(5000), server.Url("plant"));
    ASSERT_TRUE(WaitFor([&] { return collector.Has("connected to"); }, Wait));
    EXPECT_TRUE(collector.Has("writing into the database")) << collector.Lines().join('\n').toStdString();
    MqttPublisher line(PublisherFor(broker, "line-1"));
    ASSERT_EQ(line.Start(), QString());
    int seq = 0;
    const auto publish = [&](int count) { PublishWithFills(line, seq, count); };
    const auto count = [&](const char* table) {
        const std::vector<QStringList> rows = server.Query("plant", QStringLiteral("SELECT count(*) FROM ") + table);
        return rows.empty() ? -1 : rows[0][0].toInt();
    };

    publish(100);
    ASSERT_TRUE(WaitFor([&] { return Rows(output.path(), "line-1").size() >= 100 && count("fills") >= 20; }, Wait));
    EXPECT_EQ(count("records"), 100);

    server.Stop();
    publish(100);
    ASSERT_TRUE(WaitFor([&] { return collector.Has("rows cannot be written to the database, they wait"); }, Wait))
        << collector.Lines().join('\n').toStdString();
    WaitFor([] { return false; }, 500);
    EXPECT_EQ(Rows(output.path(), "line-1").size(), 100); // the files wait for the database

    ASSERT_EQ(server.Start(), std::nullopt);
    ASSERT_TRUE(WaitFor([&] { return Rows(output.path(), "line-1").size() >= 200 && count("fills") >= 40; }, Wait));
    EXPECT_TRUE(collector.Has("rows are written to the database again")) << collector.Lines().join('\n').toStdString();
    EXPECT_EQ(Rows(output.path(), "line-1"), RowsOf(1, 200));
    EXPECT_EQ(Fills(output.path(), "line-1"), FillLines({{1, 40}}));
    // Each seq once, its record's values as sent.
    const std::vector<QStringList> records =
        server.Query("plant", "SELECT machine, run, seq, container, net_weight, hold FROM records ORDER BY seq");
    ASSERT_EQ(records.size(), 200u);
    for (int at = 1; at <= 200; ++at) {
        const StatusRecord r = ReadyRecord(at);
        EXPECT_EQ(records[size_t(at - 1)],
                  (QStringList{"line-1", "run-1", QString::number(at), QString::number(r.ContainerNumber),
                               QString::number(r.Weight - r.Tare), at % 7 == 0 ? "t" : "f"}));
    }
    const std::vector<QStringList> fills =
        server.Query("plant", "SELECT container, net_weight, batch FROM fills ORDER BY container");
    ASSERT_EQ(fills.size(), 40u);
    for (int at = 1; at <= 40; ++at)
        EXPECT_EQ(fills[size_t(at - 1)], (QStringList{QString::number(at), QString::number(FillNumber(at).NetWeight),
                                                      QStringLiteral("Lot %1").arg(at / 10)}));
    EXPECT_EQ(collector.Stop(), 0);
    EXPECT_TRUE(collector.Has("200 rows and 40 fills new to the database")) << collector.Lines().join('\n').toStdString();
}

// A logger that waits for the collector's confirmation keeps what the broker took: messages taken
// from the collector's session and never written (as by a collector killed after it read them), and
// what a broker without a store forgets over its restart, reach the files all the same, once each.
TEST(Collector, ALoggerThatWaitsForTheConfirmationLosesNothingOnTheWay)
{
    ConfirmingPlant plant;
    ASSERT_TRUE(plant.Start());
    TestBroker& broker = plant.Broker;
    const QTemporaryDir& output = plant.Output;
    std::unique_ptr<RunningCollector>& collector = plant.Collector;
    MqttPublisher line(plant.Line(std::chrono::milliseconds(1000)));
    ASSERT_EQ(line.Start(), QString());
    int seq = 0;
    const auto publish = [&](int count) { PublishWithFills(line, seq, count); };
    const auto sorted = [&] {
        QByteArrayList rows = Rows(output.path(), "line-1");
        std::sort(rows.begin(), rows.end());
        return rows;
    };

    publish(50);
    ASSERT_TRUE(WaitFor([&] { return Rows(output.path(), "line-1").size() >= 50 && line.Queued() == 0; }, Wait));

    // Away; then its session's first 20 messages are taken by another client under its id, and
    // dropped: the broker has given them away.
    EXPECT_EQ(collector->Stop(), 0);
    collector.reset();
    publish(50);
    // 50 records and 10 fills, and none of them confirmed while no collector is there.
    ASSERT_TRUE(WaitFor([&] { return line.Queued() == 60u; }, Wait)) << line.Queued();
    WaitFor([] { return false; }, 500);
    EXPECT_EQ(line.Queued(), 60u);
    ASSERT_NO_FATAL_FAILURE(TakeFromTheCollectorsSession(broker, 20, {"pourvex/+/record", "pourvex/+/fill"}));
    WaitFor([] { return false; }, 1100); // beyond ResendAfter
    collector = std::make_unique<RunningCollector>(broker.Url(), output.path());
    ASSERT_TRUE(WaitFor([&] { return sorted() == [] { QByteArrayList all = RowsOf(1, 100); std::sort(all.begin(), all.end()); return all; }(); }, Wait))
        << Rows(output.path(), "line-1").size();

    // The broker restarted without a store: what it held for either side is gone.
    broker.Stop();
    publish(50);
    ASSERT_TRUE(broker.Start());
    publish(50);
    ASSERT_TRUE(WaitFor([&] { return line.Queued() == 0 && Rows(output.path(), "line-1").size() >= 200; }, Wait))
        << line.Queued() << " queued, " << Rows(output.path(), "line-1").size() << " rows";
    WaitFor([] { return false; }, 500); // anything sent twice comes, and is passed over
    QByteArrayList expected = RowsOf(1, 200);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted(), expected);
    QByteArray fills = Fills(output.path(), "line-1");
    QByteArrayList fillLines = fills.split('\n');
    fillLines.removeAll(QByteArray());
    std::sort(fillLines.begin(), fillLines.end());
    QByteArrayList expectedFills = FillLines({{1, 40}}).split('\n');
    expectedFills.removeAll(QByteArray());
    std::sort(expectedFills.begin(), expectedFills.end());
    EXPECT_EQ(fillLines, expectedFills);
    EXPECT_EQ(collector->Stop(), 0);
}

TEST(Collector, AnIdleLoggerSendsAgainOnItsOwnWhatTheCollectorLost)
{
    ConfirmingPlant plant;
    ASSERT_TRUE(plant.Start());
    TestBroker& broker = plant.Broker;
    const QTemporaryDir& output = plant.Output;
    std::unique_ptr<RunningCollector>& collector = plant.Collector;
    MqttPublisher line(plant.Line(std::chrono::milliseconds(500)));
    ASSERT_EQ(line.Start(), QString());
    for (int seq = 1; seq <= 20; ++seq)
        line.PublishRecord(Message("run-1", seq));
    line.EndBatch();
    ASSERT_TRUE(WaitFor([&] { return Rows(output.path(), "line-1").size() >= 20 && line.Queued() == 0; }, Wait));

    // The last records before the machine falls quiet are taken from the collector's session by
    // another client under its id while it is away: gone, and nothing new comes after them that
    // the collector could confirm.
    EXPECT_EQ(collector->Stop(), 0);
    collector.reset();
    for (int seq = 21; seq <= 30; ++seq)
        line.PublishRecord(Message("run-1", seq));
    line.EndBatch();
    ASSERT_NO_FATAL_FAILURE(TakeFromTheCollectorsSession(broker, 10, {"pourvex/+/record"}));
    collector = std::make_unique<RunningCollector>(broker.Url(), output.path());
    ASSERT_TRUE(WaitFor([&] { return Rows(output.path(), "line-1").size() >= 30 && line.Queued() == 0; }, Wait))
        << Rows(output.path(), "line-1").size() << " rows, " << line.Queued() << " queued";
    EXPECT_EQ(Rows(output.path(), "line-1"), RowsOf(1, 30));
    EXPECT_EQ(collector->Stop(), 0);
}

TEST(Collector, NoSpoofedFillSeqSilencesTheRealFills)
{
    TestBroker broker = PlantBroker();
    ASSERT_TRUE(broker.Start());
    QTemporaryDir output;
    RunningCollector collector(broker.Url(), output.path());
    ASSERT_TRUE(WaitFor([&] { return collector.Has("connected to"); }, Wait));
    MqttPublisher line(PublisherFor(broker, "line-1"));
    ASSERT_EQ(line.Start(), QString());
    for (int seq = 1; seq <= 10; ++seq)
        line.PublishFill(FillMessage("run-1", seq));
    line.EndBatch();
    ASSERT_TRUE(WaitFor([&] { return Fills(output.path(), "line-1") == FillLines({{1, 10}}); }, Wait));

    // Someone else's fill with the live run's id and a seq far beyond it; and records whose seqs
    // are those of fills to come.
    ASSERT_TRUE(Publish(broker, "pourvex/line-1/fill", FillMessage("run-1", 1000, uint64_t(1) << 62)));
    for (int seq = 1; seq <= 15; ++seq)
        line.PublishRecord(Message("run-1", seq));
    line.EndBatch();
    ASSERT_TRUE(WaitFor([&] { return Rows(output.path(), "line-1").size() >= 15; }, Wait));
    for (int seq = 11; seq <= 20; ++seq)
        line.PublishFill(FillMessage("run-1", seq));
    line.EndBatch();
    ASSERT_TRUE(WaitFor([&] { return collector.Get().WrittenFills() >= 21; }, Wait));
    EXPECT_EQ(Fills(output.path(), "line-1"), FillLines({{1, 10}, {1000, 1000}, {11, 20}}));
    EXPECT_EQ(Rows(output.path(), "line-1"), RowsOf(1, 15));
    EXPECT_EQ(collector.Count("a fill of line-1 with seq 4611686018427387904 is written, though it is far beyond"), 1)
        << collector.Lines().join('\n').toStdString();
    EXPECT_EQ(collector.Stop(), 0);
}

TEST(Collector, AMachineThatCannotBeWrittenCostsTheOthersNothing)
{
    TestBroker broker = PlantBroker();
    ASSERT_TRUE(broker.Start());
    QTemporaryDir output;
    // line-full's file is on a device that is always full, until it is not.
    const QString fullFile = output.filePath("line-full/2026-12-18.csv");
    ASSERT_TRUE(QDir(output.path()).mkpath("line-full"));
    ASSERT_TRUE(QFile::link("/dev/full", fullFile));
    RunningCollector collector(broker.Url(), output.path());
    ASSERT_TRUE(WaitFor([&] { return collector.Has("connected to"); }, Wait));

    // A fine topic level, but 400 bytes: longer than a file name may be.
    const QString tooLong(200, QChar(0xe9));
    for (int seq = 1; seq <= 3; ++seq)
        ASSERT_TRUE(Publish(broker, "pourvex/" + tooLong + "/record", Message("run-1", seq)));
    MqttPublisher good(PublisherFor(broker, "line-good"));
    MqttPublisher full(PublisherFor(broker, "line-full"));
    ASSERT_EQ(good.Start(), QString());
    ASSERT_EQ(full.Start(), QString());
    for (int seq = 1; seq <= 100; ++seq) {
        good.PublishRecord(Message("run-1", seq));
        good.EndBatch();
        full.PublishRecord(Message("run-2", seq));
        full.EndBatch();
    }
    ASSERT_TRUE(WaitFor([&] { return Rows(output.path(), "line-good").size() >= 100; }, Wait));
    EXPECT_EQ(Rows(output.path(), "line-good"), RowsOf(1, 100));
    ASSERT_TRUE(WaitFor([&] { return collector.Has("rows of line-full cannot be written, they wait"); }, Wait));

    // The disk has room again: line-full's rows were kept, and are written.
    ASSERT_TRUE(QFile::remove(fullFile));
    ASSERT_TRUE(WaitFor([&] { return Rows(output.path(), "line-full").size() >= 100; }, Wait));
    EXPECT_EQ(Rows(output.path(), "line-full"), RowsOf(1, 100));
    // Told once the save that wrote them is over, a moment after the rows are in the file.
    EXPECT_TRUE(WaitFor([&] { return collector.Has("rows of line-full are written again"); }, Wait));
    EXPECT_EQ(collector.Count("rows of line-full cannot be written"), 1) << collector.Lines().join('\n').toStdString();
    // The machine that cannot be named was refused at once, told once, and holds nothing.
    EXPECT_EQ(collector.Count("File name too long"), 1) << collector.Lines().join('\n').toStdString();
    EXPECT_EQ(collector.Stop(), 0) << collector.Lines().join('\n').toStdString();
}

TEST(Collector, NoSpoofedOrLateRecordCostsARunARow)
{
    TestBroker broker = PlantBroker();
    ASSERT_TRUE(broker.Start());
    QTemporaryDir output;
    RunningCollector collector(broker.Url(), output.path());
    ASSERT_TRUE(WaitFor([&] { return collector.Has("connected to"); }, Wait));
    MqttPublisher line(PublisherFor(broker, "line-1"));
    ASSERT_EQ(line.Start(), QString());
    for (int seq = 1; seq <= 50; ++seq)
        line.PublishRecord(Message("run-1", seq));
    line.EndBatch();
    ASSERT_TRUE(WaitFor([&] { return Rows(output.path(), "line-1").size() >= 50; }, Wait));

    // Someone else's message with the live run's id and a seq far beyond it.
    ASSERT_TRUE(Publish(broker, "pourvex/line-1/record", Message("run-1", 1000, uint64_t(1) << 62)));
    ASSERT_TRUE(WaitFor([&] { return Rows(output.path(), "line-1").size() >= 51; }, Wait));
    for (int seq = 51; seq <= 100; ++seq)
        line.PublishRecord(Message("run-1", seq));
    line.EndBatch();
    ASSERT_TRUE(WaitFor([&] { return Rows(output.path(), "line-1").size() >= 101; }, Wait));
    // Out of order: 102 before 101, which waits for 101 and goes after it; then both again.
    for (const int seq : {102, 101, 102, 101})
        ASSERT_TRUE(Publish(broker, "pourvex/line-1/record", Message("run-1", seq)));
    // A resend counts as a duplicate while its row may still wait to be written: the rows are waited
    // for as well.
    const QByteArrayList expected = RowsOf(1, 50) + RowsOf(1000, 1000) + RowsOf(51, 102);
    ASSERT_TRUE(WaitFor([&] { return collector.Get().Duplicates() >= 2 && Rows(output.path(), "line-1") == expected; },
                        Wait));
    WaitFor([] { return false; }, 200); // nothing more comes
    EXPECT_EQ(Rows(output.path(), "line-1"), expected);
    EXPECT_EQ(collector.Count("far beyond the highest of its run"), 1) << collector.Lines().join('\n').toStdString();
    EXPECT_EQ(collector.Stop(), 0);
}

TEST(Collector, JunkTopicsWithoutEndAreToldWithinABound)
{
    TestBroker broker = PlantBroker();
    ASSERT_TRUE(broker.Start());
    QTemporaryDir output;
    RunningCollector collector(broker.Url(), output.path(), std::chrono::milliseconds(200));
    ASSERT_TRUE(WaitFor([&] { return collector.Has("connected to"); }, Wait));

    // More distinct bad machine ids than are remembered, each one message, from one client.
    const int junk = int(Collector::ToldKept) + 500;
    std::unique_ptr<MqttClient> client;
    std::atomic<int> acknowledged{0};
    MqttClient::Options options;
    options.BrokerUrl = broker.Url();
    options.ClientId = "junk";
    MqttClient::Handlers handlers;
    handlers.Connected = [&] {
        for (int n = 0; n < junk; ++n)
            client->Publish(QStringLiteral("pourvex/junk-%1/record").arg(n).toStdString(), "{}", 1, false);
    };
    handlers.Acknowledged = [&](int) {
        if (++acknowledged == junk)
            client->Stop();
    };
    client = std::make_unique<MqttClient>(options, handlers);
    std::thread sender([&] { client->Run(); });
    sender.join();
    ASSERT_EQ(acknowledged, junk);

    ASSERT_TRUE(WaitFor([&] { return collector.Has("more messages passed over"); }, Wait));
    // The rest summed up: every message counted once, in a line or in a summary.
    qsizetype counted = collector.Count("is passed over");
    ASSERT_TRUE(WaitFor([&] {
        qsizetype summed = 0;
        for (const QString& line : collector.Lines())
            if (line.contains("more messages passed over"))
                summed += line.section(u' ', 0, 0).toLongLong();
        counted = collector.Count("is passed over") + summed;
        return counted >= junk;
    }, Wait));
    EXPECT_EQ(counted, junk);
    EXPECT_EQ(collector.Count("is passed over"), qsizetype(Collector::ToldKept));
    EXPECT_EQ(collector.Stop(), 0);
}

// A broker that stays away is told once, not at every attempt (five a second here).
TEST(Collector, ABrokerThatStaysAwayIsToldOnce)
{
    QTemporaryDir output;
    ASSERT_TRUE(output.isValid());
    const QString url = QStringLiteral("mqtt://127.0.0.1:%1").arg(Loopback::FreePort());
    RunningCollector collector(url, output.path());
    ASSERT_TRUE(WaitFor([&] { return collector.Has("cannot connect to " + url); }, Wait));
    WaitFor([] { return false; }, 1500);
    const QStringList lines = collector.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const QString& line) { return line.contains("cannot connect"); }),
              1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(collector.Stop(), 0);
}

TEST(Collector, OptionsThatCannotWorkAreTold)
{
    QTemporaryDir output;
    const struct
    {
        const char* Url;
        QString Output;
        const char* Says;
        QString Database = {};
        QString DatabasePasswordFile = {};
    } cases[] = {{"http://127.0.0.1:1883", output.path(), "mqtt://"},
                 {"mqtt://u:p@127.0.0.1", output.path(), "password"},
                 {"mqtt://127.0.0.1:1883", output.filePath("missing"), "output directory"},
                 {"mqtt://127.0.0.1:1883", output.path(), "carries a password", "postgresql://c:secret@db/plant"},
                 {"mqtt://127.0.0.1:1883", output.path(), "cannot be read", "postgresql://c@db/plant",
                  output.filePath("no-pgpass")}};
    for (const auto& c : cases) {
        Collector::Options options;
        options.Broker.BrokerUrl = c.Url;
        options.DatabaseUrl = c.Database;
        options.DatabasePasswordFile = c.DatabasePasswordFile;
        options.OutputDirectory = c.Output;
        options.ClientId = "test";
        Collector collector(options, [](const QString&) {});
        const std::optional<QString> problem = collector.Problem();
        ASSERT_TRUE(problem.has_value()) << c.Url;
        EXPECT_TRUE(problem->contains(c.Says)) << problem->toStdString();
    }
}

} // namespace
