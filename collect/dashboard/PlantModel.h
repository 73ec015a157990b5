#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "collect/dashboard/MachineView.h"

// Every machine of the plant as the loggers' messages show it, for the dashboard. Pure: no network;
// the caller gives each message with the time it was received, and asks what changed since it last
// asked. Anyone who may publish under the prefix can invent machine ids, so the number of machines is
// capped: past the cap a new machine replaces the one heard of longest ago, a quiet or silent one
// first.
class PlantModel
{
public:
    struct Limits
    {
        std::size_t MaxMachines = 1000;
        qint64 QuietAfterMsecs = 10000;
    };

    // Machines that changed, or whose quiet flag turned, since the last call, and the ids dropped.
    struct Updates
    {
        QList<QJsonObject> Changed; // each as MachineView::Json gives it, with the new points only
        QStringList Removed;
    };

    explicit PlantModel(Limits limits);
    PlantModel() : PlantModel(Limits{}) {}

    // A record message; unitText when the message names the unit, else the one the machine's
    // status named.
    void OnRecord(const QString& machineId, const RecordMessage::ParsedRecord& record,
                  const std::optional<QString>& unitText, const QDateTime& received);
    void OnStatus(const QString& machineId, const StatusMessage::Parsed& status, const QDateTime& received);
    void OnFill(const QString& machineId, const Fill& fill, const QString& batch, const QDateTime& received);

    // Every machine, ordered by id, with all its points: the body of /api/machines.
    QJsonArray MachinesJson(const QDateTime& now) const;
    Updates TakeUpdates(const QDateTime& now);

    std::size_t Size() const { return Machines.size(); }
    const Limits& Limit() const { return Limits_; }

private:
    struct Entry
    {
        MachineView View;
        bool ToldQuiet = false;
        qint64 PointsToldUntil = -1; // the newest point the last update carried
    };

    Limits Limits_;
    std::map<QString, Entry> Machines;
    std::set<QString> Changed;
    std::set<QString> Removed;

    MachineView& Machine(const QString& machineId, qint64 nowMsecs);
    void DropOne(qint64 nowMsecs);
};
