#include "collect/dashboard/DashboardFeed.h"

#include <thread>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "collect/dashboard/PlantModel.h"
#include "support/DashboardFixture.h"
#include "support/EventLoopWait.h"

namespace {

DashboardFeed::Message RecordOf(int machine, int64_t container)
{
    RecordMessage::ParsedRecord record = DashboardRecord(1, 1250, 250, container);
    return {QStringLiteral("m-%1").arg(machine), 1766152800000 + container, record};
}

// Messages handed over from another thread reach the model on the feed's thread, in batches, in
// the order they came.
TEST(DashboardFeed, HandsMessagesFromAnotherThreadToTheModelsThread)
{
    PlantModel plant;
    DashboardFeed feed(plant);
    std::thread mqtt([&] {
        for (int64_t container = 1; container <= 2000; ++container)
            EXPECT_TRUE(feed.Add(RecordOf(int(container % 4), container)));
        EXPECT_TRUE(feed.Add({QStringLiteral("m-0"), 1766152803000,
                              StatusMessage::Parsed{RecordMessage::StateDeviceLost, std::nullopt, std::nullopt}}));
    });
    const auto lastContainers = [&] {
        QList<qint64> containers;
        for (const QJsonValue& m : plant.MachinesJson(QDateTime::fromMSecsSinceEpoch(1766152803000)))
            containers << m[QStringLiteral("lastRecord")][QStringLiteral("container")].toInteger();
        return containers;
    };
    EXPECT_TRUE(WaitFor([&] { return lastContainers() == QList<qint64>{2000, 1997, 1998, 1999}; }, 30000))
        << lastContainers().size();
    mqtt.join();
    WaitFor([&] { return plant.MachinesJson(QDateTime::currentDateTime())[0][QStringLiteral("state")] ==
                         RecordMessage::StateDeviceLost; },
            30000);
    EXPECT_EQ(plant.MachinesJson(QDateTime::currentDateTime())[0][QStringLiteral("state")].toString(),
              RecordMessage::StateDeviceLost);
    EXPECT_EQ(feed.Dropped(), 0u);
}

// While the model's thread takes nothing, the feed holds at most MaxWaiting messages and counts the
// rest; the next turn of its event loop gives the model what it held.
TEST(DashboardFeed, HoldsABoundedBatchWhileItsThreadTakesNothing)
{
    PlantModel plant;
    DashboardFeed feed(plant);
    size_t taken = 0;
    std::thread mqtt([&] {
        for (size_t i = 0; i < DashboardFeed::MaxWaiting + 10; ++i)
            taken += feed.Add(RecordOf(int(i % 3), int64_t(i + 1))) ? 1 : 0;
    });
    mqtt.join();
    EXPECT_EQ(taken, DashboardFeed::MaxWaiting);
    EXPECT_EQ(feed.Dropped(), 10u);
    EXPECT_EQ(plant.Size(), 0u);
    QCoreApplication::processEvents();
    EXPECT_EQ(plant.Size(), 3u);
    EXPECT_TRUE(feed.Add(RecordOf(7, 1)));
    QCoreApplication::processEvents();
    EXPECT_EQ(plant.Size(), 4u);
}

} // namespace
