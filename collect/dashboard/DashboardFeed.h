#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <variant>
#include <vector>

#include <QObject>
#include <QString>

#include "collect/dashboard/StatusMessage.h"
#include "publish/RecordMessage.h"

class PlantModel;

// Hands the messages the collector's MQTT thread receives over to the dashboard's thread, where
// the plant model and its server live. Add costs the MQTT thread a short lock and a push; the
// messages wait in one batch until the dashboard's event loop takes them all at once, with a single
// queued call per batch however many came meanwhile. The batch is bounded: while the dashboard's
// thread does not take it (it hangs, or cannot keep up), messages past MaxWaiting are dropped and
// counted, so the collector's memory stays bounded and its MQTT loop never waits for the page.
class DashboardFeed : public QObject
{
    Q_OBJECT

public:
    static constexpr std::size_t MaxWaiting = 50000;

    struct Message
    {
        QString Machine;
        qint64 ReceivedMsecs = 0; // since the epoch, on the collector's clock
        std::variant<RecordMessage::ParsedRecord, RecordMessage::ParsedFill, StatusMessage::Parsed> What;
    };

    // model: read and fed on this object's thread only.
    explicit DashboardFeed(PlantModel& model, QObject* parent = nullptr);

    // Any thread. False when the message was dropped, the batch being full.
    bool Add(Message message);
    // Messages dropped so far.
    uint64_t Dropped() const;

    // On this object's thread: gives every message waiting to the model.
    void TakeWaiting();

private:
    PlantModel& Model;
    mutable std::mutex Mutex;
    std::vector<Message> Waiting; // under Mutex
    bool TakePosted = false;      // under Mutex: a call to TakeWaiting is on its way
    uint64_t DroppedCount = 0;    // under Mutex
};
