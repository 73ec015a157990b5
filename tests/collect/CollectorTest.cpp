#include "collect/Collector.h"

#include <mutex>
#include <thread>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "publish/MqttPublisher.h"
#include "publish/RecordMessage.h"
#include "tests/publish/TestBroker.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/Loopback.h"
#include "tests/support/RecordText.h"

namespace {

constexpr int Wait = 60000;

// A broker that keeps the collector's session, and every message for it, over its own restart.
TestBroker PlantBroker()
{
    return TestBroker(true, "max_queued_messages 0\n");
}

// The collector on a thread of its own, as its program runs it on the main thread.
class RunningCollector
{
public:
    RunningCollector(const QString& url, const QString& output)
    {
        Collector::Options options;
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
    Collector& Get() { return *Instance; }

private:
    std::unique_ptr<Collector> Instance;
    std::thread Thread;
    int Status = -1;
    std::mutex Mutex;
    QStringList Told;
};

QDateTime TimeOf(int seq)
{
    return QDateTime(QDate(2026, 12, 18), QTime(8, 0)).addMSecs(seq * 100);
}

QByteArray Message(const QString& run, int seq)
{
    return RecordMessage::Record(run, uint64_t(seq), TimeOf(seq), ReadyRecord(seq), seq % 7 == 0);
}

QByteArray Row(int seq)
{
    const LogRow::Row row = LogRow::Build(ReadyRecord(seq), seq % 7 == 0, LocalTime{TimeOf(seq).date(), TimeOf(seq).time()});
    return QStringList(row.begin(), row.end()).join(u',').toLatin1();
}

// The data rows of a machine's file of 2026-12-18.
QByteArrayList Rows(const QString& output, const QString& machine)
{
    QFile file(output + u'/' + machine + QStringLiteral("/2026-12-18.csv"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArrayList lines = file.readAll().split('\n');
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
bool Publish(const TestBroker& broker, const QString& topic, const QByteArray& payload)
{
    ChildProcess pub("mosquitto_pub", {"-h", "127.0.0.1", "-p", QString::number(broker.PortNumber()), "-q", "1", "-t",
                                       topic, "-m", QString::fromUtf8(payload)});
    return pub.Started() && pub.Wait(Wait) == 0;
}

MqttPublisher::Options PublisherFor(const TestBroker& broker, const QString& machine)
{
    MqttPublisher::Options options;
    options.Broker.BrokerUrl = broker.Url();
    options.Broker.MachineId = machine;
    options.RetryInterval = std::chrono::milliseconds(200);
    return options;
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
        if (seq <= 50)
            line2.PublishRecord(Message("run-2", seq));
    }
    // Sent again, as after a lost connection, and things that are no record of a machine.
    ASSERT_TRUE(Publish(broker, "pourvex/line-1/record", Message("run-1", 17)));
    ASSERT_TRUE(Publish(broker, "pourvex/line-1/record", "{\"run\": 1}"));
    ASSERT_TRUE(Publish(broker, "pourvex/../record", Message("run-x", 1)));
    ASSERT_TRUE(WaitFor([&] { return Rows(output.path(), "line-1").size() >= 200 && Rows(output.path(), "line-2").size() >= 50 &&
                                     collector.Get().Duplicates() >= 1; },
                        Wait));
    EXPECT_EQ(Rows(output.path(), "line-1"), RowsOf(1, 200));
    EXPECT_EQ(Rows(output.path(), "line-2"), RowsOf(1, 50));
    EXPECT_TRUE(collector.Has("pourvex/line-1/record is passed over")) << collector.Lines().join('\n').toStdString();
    EXPECT_TRUE(collector.Has("pourvex/../record is passed over")) << collector.Lines().join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(output.path()).absoluteFilePath("../record")));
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
    } cases[] = {{"http://127.0.0.1:1883", output.path(), "mqtt://"},
                 {"mqtt://u:p@127.0.0.1", output.path(), "password"},
                 {"mqtt://127.0.0.1:1883", output.filePath("missing"), "output directory"}};
    for (const auto& c : cases) {
        Collector::Options options;
        options.Broker.BrokerUrl = c.Url;
        options.OutputDirectory = c.Output;
        options.ClientId = "test";
        Collector collector(options, [](const QString&) {});
        const std::optional<QString> problem = collector.Problem();
        ASSERT_TRUE(problem.has_value()) << c.Url;
        EXPECT_TRUE(problem->contains(c.Says)) << problem->toStdString();
    }
}

} // namespace
