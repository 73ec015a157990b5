#pragma once

#include <optional>

#include <QAbstractHttpServer>
#include <QHttpServerResponder>
#include <QTimer>

#include "collect/dashboard/BasicAuth.h"
#include "collect/dashboard/DashboardOptions.h"
#include "collect/dashboard/EventStreams.h"

class PlantModel;

// Serves the plant dashboard: the page with its style and script (built into the program), the
// machines as JSON (/api/machines) and their changes as they happen (/api/events, server-sent
// events, at most PushIntervalMsecs apart per machine, so a fast machine costs the browsers no more
// than a slow one). Read-only: GET only, and nothing it serves reaches a machine. The model is read
// on this object's thread, which is the thread that feeds it.
class DashboardServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    static constexpr int PushIntervalMsecs = 250;

    DashboardServer(PlantModel& model, const DashboardOptions& options, QObject* parent = nullptr);

    // Reads the certificate, key and password file the options name and listens; false, with why
    // set, when one cannot be read or the address cannot be taken.
    bool Start(QString& why);
    quint16 Port() const { return ListeningPort; }
    int StreamCount() const { return Streams.Count(); }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    PlantModel& Model;
    DashboardOptions Options;
    std::optional<BasicAuth> Auth;
    EventStreams Streams;
    QTimer PushTimer;
    quint16 ListeningPort = 0;

    void Push();
    QByteArray MachinesJson() const;
    void StartStream(const QHttpServerRequest& request, QTcpSocket* socket);
};
