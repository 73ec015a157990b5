#pragma once

#include <memory>

#include "collect/dashboard/DashboardServer.h"
#include "collect/dashboard/PlantModel.h"
#include "support/HttpClient.h"

// A dashboard server on a free loopback port, fed by the test, and a client that speaks HTTP to it
// over a real socket.
struct DashboardUnderTest
{
    PlantModel Model;
    std::unique_ptr<DashboardServer> Server;
    QString Why;

    bool Start(const QString& listen = QStringLiteral("0"), const QString& cert = {}, const QString& key = {},
               const QString& passwords = {})
    {
        // Port 0 is no option a user may give; the test asks the system for a free one.
        std::optional<DashboardOptions> options =
            DashboardOptions::Make(listen == u"0" ? QStringLiteral("1") : listen, cert, key, passwords, Why);
        if (!options)
            return false;
        if (listen == u"0")
            options->Port = 0;
        Server = std::make_unique<DashboardServer>(Model, *options);
        return Server->Start(Why);
    }
    quint16 Port() const { return Server->Port(); }
};

// A record of a machine at rest with the given run state, weight and tare.
inline RecordMessage::ParsedRecord DashboardRecord(int32_t runState, int32_t weight = 1250, int32_t tare = 250,
                                                  int64_t container = 7)
{
    RecordMessage::ParsedRecord parsed;
    parsed.Run = QStringLiteral("run-1");
    parsed.Seq = 1;
    parsed.Time = {QDate(2026, 12, 19), QTime(14, 0, 0)};
    parsed.Record.ContainerNumber = container;
    parsed.Record.Weight = weight;
    parsed.Record.Tare = tare;
    parsed.Record.WeightLimit = 2000;
    parsed.Record.RunState = runState;
    return parsed;
}
