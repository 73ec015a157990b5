#include "session/SessionPublisher.h"

#include <memory>
#include <utility>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "model/LogRow.h"
#include "publish/MqttPublisher.h"
#include "publish/RecordMessage.h"
#include "session/LinkSession.h"
#include "tests/publish/TestBroker.h"
#include "tests/publish/TestSubscriber.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/RecordText.h"

namespace {

TEST(SessionPublisherState, EachLinkStateHasItsName)
{
    const struct
    {
        LinkState State;
        QString Name;
    } cases[] = {{LinkState::Connected, RecordMessage::StateConnected},
                 {LinkState::DeviceLost, RecordMessage::StateDeviceLost},
                 {LinkState::Disconnected, RecordMessage::StateDisconnected}};
    for (const auto& c : cases)
        EXPECT_EQ(SessionPublisher::StateName(c.State), c.Name);
}

} // namespace

namespace {

constexpr int Wait = 30000;

// A session on a pseudo-terminal publishing to a broker of the test's own, read by mosquitto_sub.
class SessionPublisherBroker : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Broker.Start());
        Subscriber = std::make_unique<TestSubscriber>(Broker.PortNumber(), QStringLiteral("pourvex/line-4/record"));
        ASSERT_TRUE(Subscriber->WaitSubscribed());
        MqttPublisher::Options options;
        options.Broker.BrokerUrl = Broker.Url();
        options.Broker.MachineId = QStringLiteral("line-4");
        Publisher = std::make_unique<MqttPublisher>(options);
        ASSERT_EQ(Publisher->Start(), QString());
        Feed = std::make_unique<SessionPublisher>(*Session, *Publisher, QStringLiteral("run-7"));
        Options.PortName = Pty.Path();
        Options.OutputDirectory = Dir.path();
        Options.AutosaveCount = 100;
    }
    void TearDown() override
    {
        if (Session->Connected()) {
            Session->Disconnect();
            EXPECT_TRUE(WaitFor([this] { return !Session->Connected(); }, Wait));
        }
        Feed.reset();
        Session.reset();
    }

    bool Send(const StatusRecord& record)
    {
        const size_t before = Handled;
        return Pty.Write(RecordText(record)) && WaitFor([&] { return Handled > before; }, Wait);
    }
    std::vector<QJsonObject> Received(size_t count)
    {
        Subscriber->WaitUntil([&] { return Subscriber->Messages().size() >= count; }, Wait);
        return Subscriber->Objects();
    }

    TestBroker Broker;
    std::unique_ptr<TestSubscriber> Subscriber;
    std::unique_ptr<MqttPublisher> Publisher;
    PseudoTerminal Pty;
    QTemporaryDir Dir;
    LinkOptions Options;
    std::unique_ptr<LinkSession> Session = [this] {
        LinkSession::Seams seams;
        seams.RowTime = [this] { return Clock; };
        auto session = std::make_unique<LinkSession>(QStringLiteral("gr"), std::move(seams));
        QObject::connect(session.get(), &LinkSession::RecordHandled, session.get(), [this] { ++Handled; });
        return session;
    }();
    std::unique_ptr<SessionPublisher> Feed;
    size_t Handled = 0;
    LocalTime Clock{QDate(2026, 7, 1), QTime(12, 0, 0, 500)};
};

TEST_F(SessionPublisherBroker, EachRecordSaysWhatItsLogRowSays)
{
    Options.Logging = true;
    ASSERT_EQ(Session->Connect(Options).Outcome, LinkSession::ConnectOutcome::Connected);
    Session->MarkHold();
    StatusRecord filling = ReadyRecord(1);
    filling.AutoFill = true;
    filling.FillStatus = 2;
    ASSERT_TRUE(Send(filling));
    Clock.Time = Clock.Time.addMSecs(7);
    ASSERT_TRUE(Send(ReadyRecord(2)));
    Session->MarkHold();
    Clock.Date = QDate(2026, 12, 24); // another offset from UTC where the zone keeps summer time
    ASSERT_TRUE(Send(ReadyRecord(3)));

    const std::vector<QJsonObject> messages = Received(3);
    const std::vector<LogRow::Row>& rows = Session->LogRows().Rows();
    ASSERT_EQ(messages.size(), 3u);
    ASSERT_EQ(rows.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const QJsonObject& m = messages[i];
        const LogRow::Row& row = rows[i];
        EXPECT_EQ(m["run"].toString(), "run-7");
        EXPECT_EQ(m["seq"].toInteger(), qint64(i + 1));
        EXPECT_EQ(m["hold"].toBool() ? "true" : "false", row[9]);
        EXPECT_EQ(m["action"].toString(), row[6]);
        EXPECT_EQ(m["fillStatus"].toString(), row[7]);
        // The row's own local time, with the offset the local zone has then.
        const QString time = m["time"].toString();
        EXPECT_EQ(time.left(23), QString(row[0]).replace(u' ', u'T')) << time.toStdString();
        const QDateTime local = QDateTime::fromString(row[0], QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        EXPECT_EQ(QDateTime::fromString(time, Qt::ISODateWithMs).toMSecsSinceEpoch(), local.toMSecsSinceEpoch())
            << time.toStdString();
    }
    EXPECT_EQ(messages[0]["action"].toString(), "Auto fill");
    EXPECT_TRUE(messages[0]["hold"].toBool());
    EXPECT_FALSE(messages[1]["hold"].toBool());
    EXPECT_TRUE(messages[2]["hold"].toBool());
}

TEST_F(SessionPublisherBroker, WithoutLoggingRecordsArePublishedAllTheSame)
{
    Options.Logging = false;
    ASSERT_EQ(Session->Connect(Options).Outcome, LinkSession::ConnectOutcome::Connected);
    Session->MarkHold(); // marks a log row, and there is none
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(Send(ReadyRecord(1)));
    ASSERT_TRUE(Send(ReadyRecord(2)));
    const std::vector<QJsonObject> messages = Received(2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(Session->LogRows().Rows().empty());
    for (const QJsonObject& m : messages) {
        EXPECT_FALSE(m["hold"].toBool());
        // The time the record was handled.
        const qint64 at = QDateTime::fromString(m["time"].toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
        EXPECT_GE(at, before);
        EXPECT_LE(at, QDateTime::currentMSecsSinceEpoch());
    }
    EXPECT_EQ(messages[1]["seq"].toInteger(), 2);
}

// Each fill the session registers becomes a fill message: seqs of their own from 1, whatever the
// records' seqs stand at, and the fill's local times with the offsets the local zone has then.
TEST_F(SessionPublisherBroker, EachRegisteredFillIsPublishedWithItsOwnSeq)
{
    TestSubscriber fills(Broker.PortNumber(), QStringLiteral("pourvex/line-4/fill"));
    ASSERT_TRUE(fills.WaitSubscribed());
    Options.Logging = true;
    ASSERT_EQ(Session->Connect(Options).Outcome, LinkSession::ConnectOutcome::Connected);
    ASSERT_TRUE(Send(ReadyRecord(1)));
    ASSERT_TRUE(Send(ReadyRecord(2)));

    RegisteredFill first;
    first.Fill.ContainerNumber = 2;
    first.Fill.Kind = FillKind::Auto;
    first.Fill.Target = 500;
    first.Fill.NetWeight = 498;
    first.Fill.Deviation = -2;
    first.Fill.Settled = true;
    first.Fill.Result = FillResult::In;
    first.Start = {QDate(2026, 7, 1), QTime(12, 0, 0, 500)};
    first.End = {QDate(2026, 7, 1), QTime(12, 0, 3, 250)};
    first.Batch = QStringLiteral("Lot 7, morning");
    RegisteredFill second = first;
    second.Fill.ContainerNumber = 3;
    second.Fill.Unfinished = true;
    second.Start = {QDate(2026, 12, 24), QTime(23, 59, 59, 900)};
    second.End = {QDate(2026, 12, 25), QTime(0, 0, 0, 100)};
    Q_EMIT Session->FillRegistered(first);
    ASSERT_TRUE(Send(ReadyRecord(3)));
    Q_EMIT Session->FillRegistered(second);

    ASSERT_TRUE(fills.WaitUntil([&] { return fills.Messages().size() >= 2; }, Wait));
    const std::vector<QJsonObject> messages = fills.Objects();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(Feed->LastFillSeq(), 2u);
    EXPECT_EQ(Feed->LastSeq(), 3u);
    const RegisteredFill* sent[] = {&first, &second};
    for (size_t i = 0; i < 2; ++i) {
        QString why;
        const std::optional<RecordMessage::ParsedFill> parsed =
            RecordMessage::ParseFill(QJsonDocument(messages[i]).toJson(), why);
        ASSERT_TRUE(parsed.has_value()) << why.toStdString();
        EXPECT_EQ(parsed->Run, "run-7");
        EXPECT_EQ(parsed->Seq, i + 1);
        EXPECT_EQ(parsed->Start, sent[i]->Start);
        EXPECT_EQ(parsed->End, sent[i]->End);
        EXPECT_EQ(parsed->Batch, sent[i]->Batch);
        EXPECT_EQ(parsed->Fill.ContainerNumber, sent[i]->Fill.ContainerNumber);
        EXPECT_EQ(parsed->Fill.Unfinished, sent[i]->Fill.Unfinished);
        // The instant the operator's clock showed.
        EXPECT_EQ(parsed->Fill.EndMsecs, QDateTime(sent[i]->End.Date, sent[i]->End.Time).toMSecsSinceEpoch());
    }
    EXPECT_EQ(messages[1]["result"].toString(), "");
}

} // namespace

namespace {

// The records name no unit: the retained status carries the session's, each time it changes.
TEST_F(SessionPublisherBroker, TheStatusNamesTheSessionsUnit)
{
    TestSubscriber statuses(Broker.PortNumber(), QStringLiteral("pourvex/line-4/status"));
    ASSERT_TRUE(statuses.WaitSubscribed());
    LinkSession decigrams(QStringLiteral("dg"));
    SessionPublisher feed(decigrams, *Publisher, QStringLiteral("run-8"));
    Options.Logging = false;
    ASSERT_EQ(decigrams.Connect(Options).Outcome, LinkSession::ConnectOutcome::Connected);
    const auto connectedIn = [&](const char* unit) {
        for (const QJsonObject& m : statuses.Objects())
            if (m["state"].toString() == RecordMessage::StateConnected && m["unit"].toString() == unit)
                return true;
        return false;
    };
    EXPECT_TRUE(statuses.WaitUntil([&] { return connectedIn("dg"); }, Wait));
    EXPECT_FALSE(connectedIn("gr"));
    decigrams.Disconnect();
    EXPECT_TRUE(WaitFor([&] { return !decigrams.Connected(); }, Wait));
}

} // namespace
