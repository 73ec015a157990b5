#include "publish/MqttPublisher.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QJsonObject>
#include <QStringList>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "publish/RecordMessage.h"
#include "tests/publish/TestBroker.h"
#include "tests/publish/TestSubscriber.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/RecordText.h"

namespace {

// Generous: a loaded CI machine may be slow, and no test asserts how fast anything is.
constexpr int Wait = 60000;
const QString Machine = QStringLiteral("line-7");
const QString Run = QStringLiteral("test-run");

MqttPublisher::Options OptionsFor(const TestBroker& broker)
{
    MqttPublisher::Options options;
    options.Broker.BrokerUrl = broker.Url();
    options.Broker.MachineId = Machine;
    options.RetryInterval = std::chrono::milliseconds(200);
    return options;
}

QByteArray RecordNumber(int64_t seq)
{
    return RecordMessage::Record(Run, uint64_t(seq), QDateTime::currentDateTime(), ReadyRecord(seq), false);
}

std::vector<int64_t> Seqs(TestSubscriber& subscriber)
{
    std::vector<int64_t> seqs;
    for (const QJsonObject& message : subscriber.Objects())
        seqs.push_back(message["seq"].toInteger());
    return seqs;
}

// At least once: a message in flight when the connection broke may come twice. What counts is that
// each arrives, and first in its order.
std::vector<int64_t> FirstArrivals(const std::vector<int64_t>& seqs)
{
    std::vector<int64_t> first;
    std::set<int64_t> seen;
    for (const int64_t seq : seqs)
        if (seen.insert(seq).second)
            first.push_back(seq);
    return first;
}

std::vector<int64_t> OneTo(int64_t count)
{
    std::vector<int64_t> seqs;
    for (int64_t seq = 1; seq <= count; ++seq)
        seqs.push_back(seq);
    return seqs;
}

QString RecordTopic()
{
    return RecordMessage::RecordTopic(RecordMessage::DefaultPrefix, Machine);
}

QString StatusTopic()
{
    return RecordMessage::StatusTopic(RecordMessage::DefaultPrefix, Machine);
}

QString LastState(TestSubscriber& subscriber)
{
    const std::vector<QJsonObject> messages = subscriber.Objects();
    return messages.empty() ? QString() : messages.back()["state"].toString();
}

// Every text the publisher told the operator.
struct Reports
{
    explicit Reports(MqttPublisher& publisher)
    {
        QObject::connect(&publisher, &MqttPublisher::ConnectionChanged, &Context,
                         [this](const QString& text) { Texts << text; });
    }
    bool Has(const QString& part) const
    {
        return std::any_of(Texts.begin(), Texts.end(), [&](const QString& text) { return text.contains(part); });
    }
    QObject Context;
    QStringList Texts;
};

TEST(MqttPublisherBroker, EveryRecordArrivesOnceInOrder)
{
    TestBroker broker;
    ASSERT_TRUE(broker.Start());
    TestSubscriber subscriber(broker.PortNumber(), RecordTopic(), QStringLiteral("test-records"));
    ASSERT_TRUE(subscriber.WaitSubscribed());

    MqttPublisher publisher(OptionsFor(broker));
    Reports reports(publisher);
    ASSERT_EQ(publisher.Start(), QString());
    constexpr int Count = 500;
    for (int seq = 1; seq <= Count; ++seq) {
        publisher.PublishRecord(RecordNumber(seq));
        publisher.EndBatch();
        if (seq % 50 == 0)
            QCoreApplication::processEvents();
    }
    ASSERT_TRUE(WaitFor([&] { return subscriber.Messages().size() >= Count && publisher.Delivered() >= Count; }, Wait));
    EXPECT_EQ(Seqs(subscriber), OneTo(Count));
    EXPECT_EQ(publisher.Delivered(), uint64_t(Count));
    EXPECT_EQ(publisher.Dropped(), 0u);
    ASSERT_TRUE(WaitFor([&] { return publisher.IsConnected(); }, Wait));
    EXPECT_EQ(reports.Texts, QStringList{"MQTT: connected to " + broker.Url()});
    // The record as it was given.
    EXPECT_EQ(subscriber.Objects().front()["run"].toString(), "test-run");
    EXPECT_EQ(subscriber.Objects().back()["container"].toInteger(), Count);
}

TEST(MqttPublisherBroker, RetainedStatusForALateSubscriberAndOfflineAtTheEnd)
{
    TestBroker broker;
    ASSERT_TRUE(broker.Start());
    auto publisher = std::make_unique<MqttPublisher>(OptionsFor(broker));
    ASSERT_EQ(publisher->Start(), QString());
    publisher->PublishStatus(RecordMessage::StateConnected);
    publisher->PublishStatus(RecordMessage::StateDeviceLost);

    TestSubscriber late(broker.PortNumber(), StatusTopic(), QStringLiteral("test-late"));
    ASSERT_TRUE(late.WaitSubscribed());
    ASSERT_TRUE(WaitFor([&] { return LastState(late) == "device lost"; }, Wait));
    const QDateTime since = QDateTime::fromString(late.Objects().back()["since"].toString(), Qt::ISODateWithMs);
    EXPECT_TRUE(since.isValid());

    // An orderly end says "offline" itself: the broker keeps the will of a goodbye to itself.
    publisher.reset();
    ASSERT_TRUE(WaitFor([&] { return LastState(late) == "offline"; }, Wait));
}

TEST(MqttPublisherBroker, LastWillWhenThePublisherIsKilled)
{
    TestBroker broker;
    ASSERT_TRUE(broker.Start());
    TestSubscriber subscriber(broker.PortNumber(), StatusTopic(), QStringLiteral("test-will"));
    ASSERT_TRUE(subscriber.WaitSubscribed());

    ChildProcess helper(QCoreApplication::applicationFilePath(), {QStringLiteral("--publisher"), broker.Url(), Machine});
    ASSERT_TRUE(helper.Started());
    ASSERT_TRUE(WaitFor([&] { return LastState(subscriber) == "connected"; }, Wait));
    helper.Kill(); // SIGKILL: no goodbye, the socket just closes
    ASSERT_FALSE(helper.Running());
    ASSERT_TRUE(WaitFor([&] { return LastState(subscriber) == "offline"; }, Wait));
    // The broker sends it when the connection dies, a time the logger could not put in it.
    EXPECT_EQ(subscriber.Objects().back().keys(), QStringList{"state"});

    // And it stays there for whoever asks next.
    TestSubscriber late(broker.PortNumber(), StatusTopic(), QStringLiteral("test-will-late"));
    ASSERT_TRUE(late.WaitSubscribed());
    ASSERT_TRUE(WaitFor([&] { return !late.Messages().empty(); }, Wait));
    EXPECT_EQ(LastState(late), "offline");
}

TEST(MqttPublisherBroker, BrokerRestartLosesNothingAndKeepsTheOrder)
{
    TestBroker broker(true);
    ASSERT_TRUE(broker.Start());
    TestSubscriber subscriber(broker.PortNumber(), RecordTopic(), QStringLiteral("test-restart"));
    ASSERT_TRUE(subscriber.WaitSubscribed());
    MqttPublisher publisher(OptionsFor(broker));
    Reports reports(publisher);
    ASSERT_EQ(publisher.Start(), QString());

    int seq = 0;
    const auto publish = [&](int count) {
        for (int i = 0; i < count; ++i) {
            publisher.PublishRecord(RecordNumber(++seq));
            publisher.EndBatch();
            QCoreApplication::processEvents();
        }
    };
    publish(100);
    ASSERT_TRUE(WaitFor([&] { return publisher.Delivered() >= 50; }, Wait));
    publish(100); // some of these are in flight when the broker goes
    broker.Stop();
    ASSERT_TRUE(WaitFor([&] { return !publisher.IsConnected(); }, Wait));
    publish(100); // queued while the broker is away
    ASSERT_TRUE(broker.Start());
    publish(100);
    ASSERT_TRUE(WaitFor([&] { return FirstArrivals(Seqs(subscriber)).size() >= size_t(seq); }, Wait));
    EXPECT_EQ(FirstArrivals(Seqs(subscriber)), OneTo(seq));
    EXPECT_EQ(publisher.Dropped(), 0u);
    ASSERT_TRUE(WaitFor([&] { return publisher.IsConnected(); }, Wait));
    EXPECT_TRUE(reports.Has("was lost")) << reports.Texts.join('\n').toStdString();
    EXPECT_EQ(reports.Texts.back(), "MQTT: connected to " + broker.Url());
}

QByteArray FillNumber(int64_t seq)
{
    ::Fill fill;
    fill.ContainerNumber = seq;
    fill.Kind = FillKind::Auto;
    fill.Target = 500;
    fill.NetWeight = 500 + seq % 7;
    fill.Settled = true;
    const QDateTime now = QDateTime::currentDateTime();
    return RecordMessage::Fill(Run, uint64_t(seq), fill, now.addMSecs(-1500), now, QStringLiteral("B-1"));
}

// The publisher's thread as the kernel counts it: its voluntary context switches, each a sleep of
// the thread that ended, so its wake-ups. None when the thread is not found.
std::optional<uint64_t> PublisherWakeups()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != MqttPublisher::ThreadName)
            continue;
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            return std::nullopt;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                return line.mid(24).trimmed().toULongLong();
    }
    return std::nullopt;
}

// What is published waits for the end of its batch; then it goes, in order.
TEST(MqttPublisherBroker, RecordsGoWhenTheirBatchEnds)
{
    TestBroker broker;
    ASSERT_TRUE(broker.Start());
    TestSubscriber subscriber(broker.PortNumber(), RecordTopic(), QStringLiteral("test-batch"));
    ASSERT_TRUE(subscriber.WaitSubscribed());
    MqttPublisher publisher(OptionsFor(broker));
    ASSERT_EQ(publisher.Start(), QString());
    ASSERT_TRUE(WaitFor([&] { return publisher.IsConnected(); }, Wait));
    for (int seq = 1; seq <= 5; ++seq)
        publisher.PublishRecord(RecordNumber(seq));
    WaitFor([] { return false; }, 300);
    EXPECT_TRUE(subscriber.Messages().empty());
    EXPECT_EQ(publisher.Queued(), 0u);
    publisher.EndBatch();
    ASSERT_TRUE(WaitFor([&] { return Seqs(subscriber).size() >= 5 && publisher.Delivered() >= 5; }, Wait));
    EXPECT_EQ(Seqs(subscriber), OneTo(5));
    EXPECT_EQ(publisher.Queued(), 0u);
}

// A broker, a subscriber to the records, and a publisher connected to the broker that has
// delivered its first record: past their start, as a logger that streams is.
struct Streaming
{
    TestBroker Broker;
    std::unique_ptr<TestSubscriber> Subscriber;
    std::unique_ptr<MqttPublisher> Publisher;
    int Seq = 0; // of the last record handed over

    bool Start(const QString& subscriberId)
    {
        if (!Broker.Start())
            return false;
        Subscriber = std::make_unique<TestSubscriber>(Broker.PortNumber(), RecordTopic(), subscriberId);
        if (!Subscriber->WaitSubscribed())
            return false;
        Publisher = std::make_unique<MqttPublisher>(OptionsFor(Broker));
        if (!Publisher->Start().isEmpty() || !WaitFor([&] { return Publisher->IsConnected(); }, Wait))
            return false;
        Publisher->PublishRecord(RecordNumber(++Seq));
        Publisher->EndBatch();
        return WaitFor([&] { return Publisher->Delivered() == 1; }, Wait);
    }
};

// Records a few milliseconds apart, as they stream from the machine, handed over in batches as a
// session does: the publisher's thread wakes about once for each batch, for its hand-over and the
// acknowledgements of the batch before it, not once or twice for each record. The acknowledgements of the last batch are read all the
// same, with no batch after it. The queue in memory: a queue on the disk adds the sleeps of its
// syncs, which the kernel counts alike.
TEST(MqttPublisherBroker, ABatchWakesThePublishersThreadOnceNotPerRecord)
{
    Streaming streaming;
    ASSERT_TRUE(streaming.Start(QStringLiteral("test-wakeups")));
    MqttPublisher& publisher = *streaming.Publisher;
    TestSubscriber& subscriber = *streaming.Subscriber;
    int& seq = streaming.Seq;

    const std::optional<uint64_t> before = PublisherWakeups();
    ASSERT_TRUE(before.has_value());
    constexpr int Batches = 20;
    constexpr int PerBatch = 10;
    for (int batch = 0; batch < Batches; ++batch) {
        for (int i = 0; i < PerBatch; ++i) {
            publisher.PublishRecord(RecordNumber(++seq));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        publisher.EndBatch();
    }
    ASSERT_TRUE(WaitFor([&] { return publisher.Delivered() == uint64_t(seq) && publisher.Queued() == 0; }, Wait));
    const std::optional<uint64_t> after = PublisherWakeups();
    ASSERT_TRUE(after.has_value());
    // Room for a retry and a slow machine; a wake-up per record is far above.
    EXPECT_LT(*after - *before, uint64_t(Batches * PerBatch / 2)) << *after - *before << " wake-ups";
    ASSERT_TRUE(WaitFor([&] { return Seqs(subscriber).size() >= size_t(seq); }, Wait));
    EXPECT_EQ(Seqs(subscriber), OneTo(seq));
}

// The data segments this process has sent on its TCP connections to the port, as the kernel counts
// them; none when no connection to it is found. The publisher's connection is the only one a test
// process holds to its broker (the subscriber is a process of its own).
std::optional<uint64_t> DataSegmentsSentTo(int port)
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    std::optional<uint64_t> segments;
    for (const QString& name : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const int fd = name.toInt();
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port)
            continue;
        tcp_info info{};
        socklen_t infoSize = sizeof info;
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoSize) == 0)
            segments = segments.value_or(0) + info.tcpi_data_segs_out;
    }
    return segments;
}

// A batch handed over goes to the broker together, in a segment or a few, not in one for each
// record: the broker, too, wakes once for it.
TEST(MqttPublisherBroker, ABatchLeavesInAFewSegmentsNotOnePerRecord)
{
    Streaming streaming;
    ASSERT_TRUE(streaming.Start(QStringLiteral("test-segments")));
    MqttPublisher& publisher = *streaming.Publisher;
    TestSubscriber& subscriber = *streaming.Subscriber;
    int& seq = streaming.Seq;
    const int port = streaming.Broker.PortNumber();

    constexpr int Batches = 4;
    constexpr int PerBatch = 40; // within the window: the whole batch is sent at once
    const std::optional<uint64_t> before = DataSegmentsSentTo(port);
    ASSERT_TRUE(before.has_value());
    for (int batch = 0; batch < Batches; ++batch) {
        for (int i = 0; i < PerBatch; ++i)
            publisher.PublishRecord(RecordNumber(++seq));
        publisher.EndBatch();
        ASSERT_TRUE(WaitFor([&] { return publisher.Delivered() == uint64_t(seq); }, Wait));
    }
    const std::optional<uint64_t> after = DataSegmentsSentTo(port);
    ASSERT_TRUE(after.has_value());
    // Room for a keep-alive and a batch split by the system; one segment per record is far above.
    EXPECT_LE(*after - *before, uint64_t(3 * Batches)) << *after - *before << " segments";
    ASSERT_TRUE(WaitFor([&] { return Seqs(subscriber).size() >= size_t(seq); }, Wait));
    EXPECT_EQ(Seqs(subscriber), OneTo(seq));
}

// Records and fills leave one queue on the disk in the order they were handed over, also when the
// broker goes away in the middle and when the publisher itself is started again: each on its own
// topic, and the fills' seqs their own series.
TEST(MqttPublisherBroker, RecordsAndFillsKeepTheirOrderThroughBrokerAndPublisherRestarts)
{
    TestBroker broker(true);
    ASSERT_TRUE(broker.Start());
    TestSubscriber subscriber(broker.PortNumber(), "pourvex/" + Machine + "/+", QStringLiteral("test-fills"));
    ASSERT_TRUE(subscriber.WaitSubscribed());
    QTemporaryDir queue;
    ASSERT_TRUE(queue.isValid());
    MqttPublisher::Options options = OptionsFor(broker);
    options.QueueDirectory = queue.path();

    // Every fifth message a fill; what the subscriber must see, as "record 3" and "fill 1".
    std::vector<QString> sent;
    int records = 0;
    int fills = 0;
    const auto publish = [&](MqttPublisher& publisher, int count) {
        for (int i = 0; i < count; ++i) {
            if ((records + fills) % 5 == 4) {
                publisher.PublishFill(FillNumber(++fills));
                publisher.EndBatch();
                sent.push_back(QStringLiteral("fill %1").arg(fills));
            } else {
                publisher.PublishRecord(RecordNumber(++records));
                publisher.EndBatch();
                sent.push_back(QStringLiteral("record %1").arg(records));
            }
            QCoreApplication::processEvents();
        }
    };
    const auto arrived = [&] {
        std::vector<QString> first;
        std::set<QString> seen;
        for (const TestSubscriber::Message& m : subscriber.Messages()) {
            if (m.Topic.endsWith("/status"))
                continue;
            const QString kind = m.Topic.endsWith("/fill") ? QStringLiteral("fill") : QStringLiteral("record");
            const QString name = kind + QStringLiteral(" %1").arg(m.Object()["seq"].toInteger());
            if (seen.insert(name).second)
                first.push_back(name);
        }
        return first;
    };
    {
        MqttPublisher publisher(options);
        ASSERT_EQ(publisher.Start(), QString());
        publish(publisher, 100);
        ASSERT_TRUE(WaitFor([&] { return publisher.Delivered() >= 50; }, Wait));
        publish(publisher, 100); // some of these are in flight when the broker goes
        broker.Stop();
        ASSERT_TRUE(WaitFor([&] { return !publisher.IsConnected(); }, Wait));
        publish(publisher, 100); // queued on the disk while the broker is away
    }
    MqttPublisher again(options);
    ASSERT_EQ(again.Start(), QString());
    EXPECT_GE(again.Queued(), 100u);
    publish(again, 50);
    ASSERT_TRUE(broker.Start());
    publish(again, 50);
    ASSERT_TRUE(WaitFor([&] { return arrived().size() >= sent.size(); }, Wait));
    EXPECT_EQ(arrived(), sent);
    EXPECT_EQ(fills, 80);

    // A fill arrives as it was made, on the fill topic.
    const auto fill = std::find_if(subscriber.Messages().begin(), subscriber.Messages().end(),
                                   [](const TestSubscriber::Message& m) { return m.Topic.endsWith("/fill"); });
    ASSERT_NE(fill, subscriber.Messages().end());
    EXPECT_EQ(fill->Topic, RecordMessage::FillTopic(RecordMessage::DefaultPrefix, Machine).toUtf8());
    QString why;
    const std::optional<RecordMessage::ParsedFill> parsed = RecordMessage::ParseFill(fill->Payload, why);
    ASSERT_TRUE(parsed.has_value()) << why.toStdString();
    EXPECT_EQ(parsed->Seq, 1u);
    EXPECT_EQ(parsed->Fill.ContainerNumber, 1);
    EXPECT_EQ(parsed->Fill.NetWeight, 501);
    EXPECT_EQ(parsed->Batch, "B-1");
}

// The broker is away from the start, and the queue holds 5: the newest are dropped and counted,
// the 5 kept go out once the broker comes.
TEST(MqttPublisherBroker, QueueBoundDropsTheNewestAndCountsThem)
{
    TestBroker broker(true);
    ASSERT_TRUE(broker.Start());
    TestSubscriber subscriber(broker.PortNumber(), RecordTopic(), QStringLiteral("test-bound"));
    ASSERT_TRUE(subscriber.WaitSubscribed());
    broker.Stop();

    MqttPublisher::Options options = OptionsFor(broker);
    options.QueueBound = 5;
    MqttPublisher publisher(options);
    Reports reports(publisher);
    ASSERT_EQ(publisher.Start(), QString());
    for (int seq = 1; seq <= 12; ++seq)
        publisher.PublishRecord(RecordNumber(seq));
    publisher.EndBatch();
    ASSERT_TRUE(WaitFor([&] { return publisher.Dropped() >= 7 && reports.Has("dropped") && reports.Has("cannot connect"); }, Wait));
    EXPECT_EQ(publisher.Dropped(), 7u);
    EXPECT_TRUE(reports.Has("cannot connect to " + broker.Url())) << reports.Texts.join('\n').toStdString();
    EXPECT_TRUE(reports.Has("holds 5 records")) << reports.Texts.join('\n').toStdString();

    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(WaitFor([&] { return FirstArrivals(Seqs(subscriber)).size() >= 5; }, Wait));
    // The count is told once the broker has taken the queue, before any further record comes.
    ASSERT_TRUE(WaitFor([&] { return reports.Has("takes records again - 7 dropped since the start"); }, Wait))
        << reports.Texts.join('\n').toStdString();
    publisher.PublishRecord(RecordNumber(13));
    publisher.EndBatch();
    ASSERT_TRUE(WaitFor([&] { return FirstArrivals(Seqs(subscriber)).size() >= 6; }, Wait));
    EXPECT_EQ(FirstArrivals(Seqs(subscriber)), (std::vector<int64_t>{1, 2, 3, 4, 5, 13}));
    EXPECT_EQ(std::count_if(reports.Texts.begin(), reports.Texts.end(),
                            [](const QString& text) { return text.contains("takes records again"); }),
              1);
    // Each change once, not once per record.
    EXPECT_EQ(std::count_if(reports.Texts.begin(), reports.Texts.end(),
                            [](const QString& text) { return text.contains("cannot connect"); }),
              1);
}

// Messages queued on the disk outlive the publisher: the next one (the logger started again) sends
// them first, in order.
TEST(MqttPublisherBroker, QueueOnDiskOutlivesARestartOfThePublisher)
{
    TestBroker broker(true);
    ASSERT_TRUE(broker.Start());
    TestSubscriber subscriber(broker.PortNumber(), RecordTopic(), QStringLiteral("test-disk"));
    ASSERT_TRUE(subscriber.WaitSubscribed());
    broker.Stop();

    QTemporaryDir queue;
    ASSERT_TRUE(queue.isValid());
    MqttPublisher::Options options = OptionsFor(broker);
    options.QueueDirectory = queue.path();
    {
        MqttPublisher first(options);
        ASSERT_EQ(first.Start(), QString());
        for (int seq = 1; seq <= 20; ++seq)
            first.PublishRecord(RecordNumber(seq));
        first.EndBatch();
    }
    MqttPublisher second(options);
    ASSERT_EQ(second.Start(), QString());
    for (int seq = 21; seq <= 30; ++seq)
        second.PublishRecord(RecordNumber(seq));
    second.EndBatch();
    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(WaitFor([&] { return FirstArrivals(Seqs(subscriber)).size() >= 30; }, Wait));
    EXPECT_EQ(FirstArrivals(Seqs(subscriber)), OneTo(30));
}

// A publisher that ends while records still wait sends them before it says "offline", and leaves an
// empty queue.
TEST(MqttPublisherBroker, AGoodbyeDeliversWhatIsQueuedFirst)
{
    TestBroker broker;
    ASSERT_TRUE(broker.Start());
    TestSubscriber subscriber(broker.PortNumber(), "pourvex/" + Machine + "/#");
    ASSERT_TRUE(subscriber.WaitSubscribed());
    QTemporaryDir queue;
    MqttPublisher::Options options = OptionsFor(broker);
    options.QueueDirectory = queue.path();
    {
        MqttPublisher publisher(options);
        ASSERT_EQ(publisher.Start(), QString());
        publisher.PublishStatus(RecordMessage::StateConnected);
        ASSERT_TRUE(WaitFor([&] { return publisher.IsConnected(); }, Wait));
        for (int seq = 1; seq <= 2000; ++seq)
            publisher.PublishRecord(RecordNumber(seq));
        publisher.EndBatch();
    }
    ASSERT_TRUE(subscriber.WaitUntil([&] {
        const auto& all = subscriber.Messages();
        return !all.empty() && all.back().Object()["state"].toString() == "offline";
    }, Wait));
    std::vector<int64_t> seqs;
    for (const TestSubscriber::Message& m : subscriber.Messages())
        if (m.Topic.endsWith("/record"))
            seqs.push_back(m.Object()["seq"].toInteger());
    EXPECT_EQ(FirstArrivals(seqs), OneTo(2000));
    MqttPublisher next(options);
    ASSERT_EQ(next.Start(), QString());
    EXPECT_EQ(next.Queued(), 0u);
}

// Runs a command of the test's own (openssl, mosquitto_passwd) and says whether it succeeded.
bool RunTool(const QString& program, const QStringList& arguments)
{
    ChildProcess tool(program, arguments);
    return tool.Started() && tool.Wait(60000) == 0;
}

// Signed by the authority name of dir, a certificate for the names given as subjectAltName
// (name-suffix.crt, name-suffix.key).
bool MakeServerCertificate(const QString& dir, const QString& name, const QString& suffix, const QString& names)
{
    const QString ca = dir + u'/' + name;
    const QString server = ca + u'-' + suffix;
    QFile extensions(server + QStringLiteral(".ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("subjectAltName=" + names.toUtf8() + "\n");
    extensions.close();
    const QString openssl = QStringLiteral("openssl");
    return RunTool(openssl, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                             server + ".key", "-out", server + ".csr", "-subj", "/CN=" + suffix}) &&
           RunTool(openssl, {"x509", "-req", "-in", server + ".csr", "-CA", ca + ".crt", "-CAkey", ca + ".key",
                             "-CAcreateserial", "-out", server + ".crt", "-days", "2", "-extfile",
                             extensions.fileName()});
}

// A certificate authority of the test's own in dir (name.crt, name.key), and, signed by it, a
// certificate for localhost and 127.0.0.1 (name-server.crt, name-server.key).
bool MakeCertificates(const QString& dir, const QString& name)
{
    const QString ca = dir + u'/' + name;
    const QString openssl = QStringLiteral("openssl");
    return RunTool(openssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                             "-keyout", ca + ".key", "-out", ca + ".crt", "-days", "2", "-subj", "/CN=" + name}) &&
           MakeServerCertificate(dir, name, "server", "DNS:localhost,IP:127.0.0.1");
}

// A broker whose TLS listener shows the certificate name-suffix of dir.
QByteArray TlsListener(const QString& dir, const QString& name, const QString& suffix)
{
    const QString ca = dir + u'/' + name;
    return ("cafile " + ca + ".crt\ncertfile " + ca + u'-' + suffix + ".crt\nkeyfile " + ca + u'-' + suffix + ".key\n")
        .toUtf8();
}

TEST(MqttPublisherBroker, TlsWithTheBrokersCertificateAuthority)
{
    QTemporaryDir certificates;
    ASSERT_TRUE(certificates.isValid());
    ASSERT_TRUE(MakeCertificates(certificates.path(), "plant-ca"));
    ASSERT_TRUE(MakeCertificates(certificates.path(), "other-ca"));
    const QString dir = certificates.path();
    TestBroker broker(false, TlsListener(dir, "plant-ca", "server"));
    ASSERT_TRUE(broker.Start());
    TestSubscriber subscriber(broker.PortNumber(), RecordTopic(), QString(),
                              {QStringLiteral("--cafile"), dir + "/plant-ca.crt"});
    ASSERT_TRUE(subscriber.WaitSubscribed());

    const QString url = QStringLiteral("mqtts://localhost:%1").arg(broker.PortNumber());
    MqttPublisher::Options options = OptionsFor(broker);
    options.Broker.BrokerUrl = url;
    options.Broker.CaFile = dir + "/plant-ca.crt";
    {
        MqttPublisher publisher(options);
        ASSERT_EQ(publisher.Start(), QString());
        for (int seq = 1; seq <= 20; ++seq)
            publisher.PublishRecord(RecordNumber(seq));
        publisher.EndBatch();
        ASSERT_TRUE(WaitFor([&] { return Seqs(subscriber).size() >= 20; }, Wait));
        EXPECT_EQ(Seqs(subscriber), OneTo(20));
        EXPECT_TRUE(publisher.IsConnected());
    }

    // A broker whose certificate does not chain to the given authority is never talked to.
    options.Broker.CaFile = dir + "/other-ca.crt";
    MqttPublisher wrongAuthority(options);
    Reports reports(wrongAuthority);
    ASSERT_EQ(wrongAuthority.Start(), QString());
    wrongAuthority.PublishRecord(RecordNumber(21));
    wrongAuthority.EndBatch();
    ASSERT_TRUE(WaitFor([&] { return reports.Has("cannot connect to " + url); }, Wait))
        << reports.Texts.join('\n').toStdString();
    EXPECT_FALSE(wrongAuthority.IsConnected());
    EXPECT_EQ(wrongAuthority.Delivered(), 0u);
    EXPECT_EQ(Seqs(subscriber), OneTo(20));
}

// What failed is told, once for as long as it stays the same: the reason OpenSSL rejects the
// broker's certificate for, the names the certificate holds, a plain connection to a TLS port.
TEST(MqttPublisherBroker, TlsFailuresSayWhatFailedOncePerCause)
{
    QTemporaryDir certificates;
    ASSERT_TRUE(certificates.isValid());
    const QString dir = certificates.path();
    ASSERT_TRUE(MakeCertificates(dir, "plant-ca"));
    ASSERT_TRUE(MakeCertificates(dir, "other-ca"));
    ASSERT_TRUE(MakeServerCertificate(dir, "plant-ca", "named", "DNS:broker.plant.example"));
    TestBroker tls(false, TlsListener(dir, "plant-ca", "server"));
    ASSERT_TRUE(tls.Start());
    TestBroker named(false, TlsListener(dir, "plant-ca", "named"));
    ASSERT_TRUE(named.Start());
    TestBroker plain;
    ASSERT_TRUE(plain.Start());

    const struct
    {
        QString Url;
        QString CaFile;
        const char* Says;
    } cases[] = {
        {QStringLiteral("mqtts://localhost:%1").arg(tls.PortNumber()), dir + "/other-ca.crt",
         "the broker's certificate is not accepted: self-signed certificate in certificate chain"},
        {QStringLiteral("mqtts://127.0.0.1:%1").arg(named.PortNumber()), dir + "/plant-ca.crt",
         "the broker's certificate is for broker.plant.example, not for 127.0.0.1"},
        {QStringLiteral("mqtt://127.0.0.1:%1").arg(tls.PortNumber()), QString(),
         "the broker expects TLS on this port: use mqtts://"},
        {QStringLiteral("mqtts://127.0.0.1:%1").arg(plain.PortNumber()), dir + "/plant-ca.crt",
         "the broker closed the connection without answering TLS: if this port takes plain connections, use mqtt://"},
    };
    for (const auto& c : cases) {
        MqttPublisher::Options options = OptionsFor(tls);
        options.Broker.BrokerUrl = c.Url;
        options.Broker.CaFile = c.CaFile;
        MqttPublisher publisher(options);
        Reports reports(publisher);
        ASSERT_EQ(publisher.Start(), QString());
        publisher.PublishRecord(RecordNumber(1));
        publisher.EndBatch();
        ASSERT_TRUE(WaitFor([&] { return reports.Has(c.Says); }, Wait)) << reports.Texts.join('\n').toStdString();
        EXPECT_TRUE(reports.Has("cannot connect to " + c.Url + " (" + c.Says + ")"))
            << reports.Texts.join('\n').toStdString();
        // Several more attempts, each failing alike: nothing more is told.
        WaitFor([] { return false; }, 1500);
        EXPECT_EQ(reports.Texts.size(), 1) << reports.Texts.join('\n').toStdString();
        EXPECT_FALSE(publisher.IsConnected());
        EXPECT_EQ(publisher.Delivered(), 0u);
    }
}

TEST(MqttPublisherBroker, AWrongPasswordIsRefusedWithAClearMessage)
{
    TestBroker broker(false, "allow_anonymous false\npassword_file PASSWORDS\n");
    // The broker's password file lives in its own directory: made before it starts.
    const QString passwords = broker.FilePath("passwords");
    ASSERT_TRUE(RunTool(QStandardPaths::findExecutable("mosquitto_passwd", {"/usr/bin", "/usr/sbin"}),
                        {"-b", "-c", passwords, "filler", "right-secret"}));
    broker.SetListener(("allow_anonymous false\npassword_file " + passwords + "\n").toUtf8());
    ASSERT_TRUE(broker.Start());
    TestSubscriber subscriber(broker.PortNumber(), RecordTopic(), QString(),
                              {"-u", "filler", "-P", "right-secret"});
    ASSERT_TRUE(subscriber.WaitSubscribed());

    MqttPublisher::Options options = OptionsFor(broker);
    options.Broker.User = "filler";
    options.Password = "wrong-secret";
    {
        MqttPublisher wrong(options);
        Reports reports(wrong);
        ASSERT_EQ(wrong.Start(), QString());
        wrong.PublishRecord(RecordNumber(1));
        wrong.EndBatch();
        ASSERT_TRUE(WaitFor([&] { return reports.Has("refused"); }, Wait)) << reports.Texts.join('\n').toStdString();
        EXPECT_TRUE(reports.Has("not authorised")) << reports.Texts.join('\n').toStdString();
        EXPECT_FALSE(reports.Texts.join('\n').contains("secret"));
        EXPECT_EQ(wrong.Delivered(), 0u);
    }
    options.Password = "right-secret";
    MqttPublisher right(options);
    ASSERT_EQ(right.Start(), QString());
    right.PublishRecord(RecordNumber(1));
    right.EndBatch();
    ASSERT_TRUE(WaitFor([&] { return Seqs(subscriber).size() >= 1; }, Wait));
    EXPECT_EQ(Seqs(subscriber), OneTo(1));
}

TEST(MqttPublisherOptions, UnusableOptionsAreRefusedBeforeAnythingStarts)
{
    const struct
    {
        const char* Url;
        const char* Machine;
        const char* Prefix;
        size_t Bound;
        const char* Says;
    } cases[] = {{"mqtt://127.0.0.1:1883", "a/b", "pourvex", 10, "'/'"},
                 {"mqtt://127.0.0.1:1883", "", "pourvex", 10, "empty"},
                 {"mqtt://127.0.0.1:1883", "m", "pour#", 10, "'#'"},
                 {"mqtts://127.0.0.1:8883", "..", "pourvex", 10, "\"..\""},
                 {"http://127.0.0.1:1883", "m", "pourvex", 10, "mqtt://"},
                 {"mqtt://user:secret@127.0.0.1:1883", "m", "pourvex", 10, "password"},
                 {"mqtt://127.0.0.1/path", "m", "pourvex", 10, "mqtt://host:1883"},
                 {"mqtt://127.0.0.1:1883", "m", "pourvex", 0, "at least one"}};
    for (const auto& c : cases) {
        MqttPublisher::Options options;
        options.Broker.BrokerUrl = c.Url;
        options.Broker.MachineId = c.Machine;
        options.Broker.Prefix = c.Prefix;
        options.QueueBound = c.Bound;
        MqttPublisher publisher(options);
        const QString error = publisher.Start();
        EXPECT_TRUE(error.contains(c.Says)) << c.Url << " " << c.Machine << ": " << error.toStdString();
        EXPECT_FALSE(error.contains("secret")) << error.toStdString();
        publisher.PublishRecord(RecordNumber(1)); // nothing started: nothing happens
        EXPECT_EQ(publisher.Dropped(), 0u);
    }
}

} // namespace
