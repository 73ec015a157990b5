#include "collect/dashboard/PlantModel.h"

#include <tuple>

PlantModel::PlantModel(Limits limits) : Limits_(limits) {}

MachineView& PlantModel::Machine(const QString& machineId, qint64 nowMsecs)
{
    Changed.insert(machineId);
    auto found = Machines.find(machineId);
    if (found != Machines.end())
        return found->second.View;
    if (Limits_.MaxMachines > 0 && Machines.size() >= Limits_.MaxMachines)
        DropOne(nowMsecs);
    Removed.erase(machineId);
    return Machines.emplace(machineId, Entry{MachineView(machineId)}).first->second.View;
}

void PlantModel::DropOne(qint64 nowMsecs)
{
    // A machine that sends records is dropped last; among the rest the one heard of longest ago.
    auto Rank = [&](const auto& entry) {
        const MachineView& view = entry.second.View;
        const bool sending = view.HasRecord() && !view.Quiet(nowMsecs, Limits_.QuietAfterMsecs) &&
                             nowMsecs - view.LastMessageMsecs() <= Limits_.QuietAfterMsecs;
        return std::tuple(sending, view.LastMessageMsecs());
    };
    auto dropped = Machines.begin();
    for (auto it = Machines.begin(); it != Machines.end(); ++it) {
        if (Rank(*it) < Rank(*dropped))
            dropped = it;
    }
    Changed.erase(dropped->first);
    Removed.insert(dropped->first);
    Machines.erase(dropped);
}

void PlantModel::OnRecord(const QString& machineId, const RecordMessage::ParsedRecord& record,
                          const std::optional<QString>& unitText, const QDateTime& received)
{
    const qint64 msecs = received.toMSecsSinceEpoch();
    Machine(machineId, msecs).AddRecord(record, unitText.value_or(QString()), msecs);
}

void PlantModel::OnStatus(const QString& machineId, const StatusMessage::Parsed& status, const QDateTime& received)
{
    const qint64 msecs = received.toMSecsSinceEpoch();
    Machine(machineId, msecs).SetStatus(status, msecs);
}

void PlantModel::OnFill(const QString& machineId, const Fill& fill, const QString& batch, const QDateTime& received)
{
    const qint64 msecs = received.toMSecsSinceEpoch();
    Machine(machineId, msecs).AddFill(fill, batch, msecs);
}

QJsonArray PlantModel::MachinesJson(const QDateTime& now) const
{
    const qint64 msecs = now.toMSecsSinceEpoch();
    QJsonArray machines;
    for (const auto& [id, entry] : Machines)
        machines.append(entry.View.Json(msecs, Limits_.QuietAfterMsecs, std::nullopt));
    return machines;
}

PlantModel::Updates PlantModel::TakeUpdates(const QDateTime& now)
{
    const qint64 msecs = now.toMSecsSinceEpoch();
    Updates updates;
    for (auto& [id, entry] : Machines) {
        const bool quiet = entry.View.Quiet(msecs, Limits_.QuietAfterMsecs);
        if (!Changed.contains(id) && quiet == entry.ToldQuiet)
            continue;
        entry.ToldQuiet = quiet;
        QJsonObject json = entry.View.Json(msecs, Limits_.QuietAfterMsecs, entry.PointsToldUntil);
        const QJsonArray points = json.value(QStringLiteral("points")).toArray();
        if (!points.isEmpty())
            entry.PointsToldUntil = points.last().toArray().first().toInteger();
        updates.Changed.append(json);
    }
    for (const QString& id : Removed)
        updates.Removed.append(id);
    Changed.clear();
    Removed.clear();
    return updates;
}
