#include "collect/dashboard/DashboardFeed.h"

#include <QDateTime>

#include "collect/dashboard/PlantModel.h"

DashboardFeed::DashboardFeed(PlantModel& model, QObject* parent) : QObject(parent), Model(model) {}

bool DashboardFeed::Add(Message message)
{
    bool post = false;
    {
        const std::lock_guard lock(Mutex);
        if (Waiting.size() >= MaxWaiting) {
            ++DroppedCount;
            return false;
        }
        Waiting.push_back(std::move(message));
        post = !TakePosted;
        TakePosted = true;
    }
    if (post)
        QMetaObject::invokeMethod(this, &DashboardFeed::TakeWaiting, Qt::QueuedConnection);
    return true;
}

uint64_t DashboardFeed::Dropped() const
{
    const std::lock_guard lock(Mutex);
    return DroppedCount;
}

void DashboardFeed::TakeWaiting()
{
    std::vector<Message> batch;
    {
        const std::lock_guard lock(Mutex);
        batch.swap(Waiting);
        TakePosted = false;
    }
    for (const Message& message : batch) {
        const QDateTime received = QDateTime::fromMSecsSinceEpoch(message.ReceivedMsecs);
        if (const auto* record = std::get_if<RecordMessage::ParsedRecord>(&message.What))
            Model.OnRecord(message.Machine, *record, std::nullopt, received);
        else if (const auto* fill = std::get_if<RecordMessage::ParsedFill>(&message.What))
            Model.OnFill(message.Machine, fill->Fill, fill->Batch, received);
        else
            Model.OnStatus(message.Machine, std::get<StatusMessage::Parsed>(message.What), received);
    }
}
