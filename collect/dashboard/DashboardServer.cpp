#include "collect/dashboard/DashboardServer.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>

#include "collect/dashboard/PlantModel.h"

namespace {

using StatusCode = QHttpServerResponder::StatusCode;

struct StaticFile
{
    const char* Path;
    const char* Resource;
    const char* Type;
};

constexpr StaticFile StaticFiles[] = {
    {"/", ":/dashboard/index.html", "text/html; charset=utf-8"},
    {"/dashboard.css", ":/dashboard/dashboard.css", "text/css; charset=utf-8"},
    {"/dashboard.js", ":/dashboard/dashboard.js", "text/javascript; charset=utf-8"},
};

// Every response: nothing of the page comes from elsewhere, nothing may frame it, nothing is kept.
void WriteHead(QHttpServerResponder& responder, StatusCode status, const QByteArray& type)
{
    responder.writeStatusLine(status);
    responder.writeHeader("Content-Type", type);
    responder.writeHeader("Cache-Control", "no-store");
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    responder.writeHeader("Referrer-Policy", "no-referrer");
    responder.writeHeader("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
}

void Respond(QHttpServerResponder&& responder, StatusCode status, const QByteArray& type, const QByteArray& body,
             const std::pair<QByteArray, QByteArray>& extra = {})
{
    WriteHead(responder, status, type);
    if (!extra.first.isEmpty())
        responder.writeHeader(extra.first, extra.second);
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    responder.writeBody(body);
}

} // namespace

DashboardServer::DashboardServer(PlantModel& model, const DashboardOptions& options, QObject* parent)
    : QAbstractHttpServer(parent), Model(model), Options(options)
{
    PushTimer.setInterval(PushIntervalMsecs);
    connect(&PushTimer, &QTimer::timeout, this, &DashboardServer::Push);
}

bool DashboardServer::Start(QString& why)
{
    if (!Options.PasswordFile.isEmpty()) {
        Auth = BasicAuth::Load(Options.PasswordFile, why);
        if (!Auth)
            return false;
    }
    if (Options.Tls()) {
        QFile certificateFile(Options.CertificateFile);
        QFile keyFile(Options.KeyFile);
        if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
            why = QStringLiteral("Cannot read the dashboard's certificate %1 or key %2")
                      .arg(Options.CertificateFile, Options.KeyFile);
            return false;
        }
        const QList<QSslCertificate> chain = QSslCertificate::fromData(certificateFile.readAll(), QSsl::Pem);
        const QByteArray keyPem = keyFile.readAll();
        QSslKey key(keyPem, QSsl::Ec, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(keyPem, QSsl::Rsa, QSsl::Pem);
        if (chain.isEmpty() || key.isNull()) {
            why = QStringLiteral("The dashboard's certificate %1 or key %2 is not an unencrypted PEM one")
                      .arg(Options.CertificateFile, Options.KeyFile);
            return false;
        }
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(chain);
        tls.setPrivateKey(key);
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        sslSetup(tls);
    }
    ListeningPort = listen(Options.Address, Options.Port);
    if (ListeningPort == 0) {
        why = QStringLiteral("The dashboard cannot listen on %1 port %2").arg(Options.Address.toString()).arg(Options.Port);
        return false;
    }
    PushTimer.start();
    return true;
}

bool DashboardServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    if (Auth && !Auth->Accepts(request.value("authorization"))) {
        Respond(makeResponder(request, socket), StatusCode::Unauthorized, "text/plain; charset=utf-8",
                "Log in to see the plant.\n", {"WWW-Authenticate", BasicAuth::Challenge()});
        return true;
    }
    if (request.method() != QHttpServerRequest::Method::Get) {
        Respond(makeResponder(request, socket), StatusCode::MethodNotAllowed, "text/plain; charset=utf-8",
                "The dashboard is read-only.\n", {"Allow", "GET"});
        return true;
    }
    const QString path = request.url().path();
    if (path == u"/api/events") {
        StartStream(request, socket);
        return true;
    }
    if (path == u"/api/machines") {
        Respond(makeResponder(request, socket), StatusCode::Ok, "application/json", MachinesJson());
        return true;
    }
    for (const StaticFile& file : StaticFiles) {
        if (path == QLatin1String(file.Path)) {
            QFile resource(QString::fromLatin1(file.Resource));
            if (!resource.open(QIODevice::ReadOnly))
                return false;
            QByteArray body = resource.readAll();
            if (path == u"/") {
                // The machines as they stand, as data in the page; '<' escaped so that no text of a
                // machine can close the script element that holds them.
                QByteArray machines = MachinesJson();
                machines.replace('<', "\\u003c");
                body.replace("@MACHINES@", machines);
            }
            Respond(makeResponder(request, socket), StatusCode::Ok, file.Type, body);
            return true;
        }
    }
    return false;
}

void DashboardServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    Respond(makeResponder(request, socket), StatusCode::NotFound, "text/plain; charset=utf-8", "Not found.\n");
}

void DashboardServer::StartStream(const QHttpServerRequest& request, QTcpSocket* socket)
{
    if (Streams.Full()) {
        Respond(makeResponder(request, socket), StatusCode::ServiceUnavailable, "text/plain; charset=utf-8",
                "Too many live views are open.\n", {"Retry-After", "10"});
        return;
    }
    // The stream opens with every machine as it stands; updates follow as they come.
    QHttpServerResponder responder = makeResponder(request, socket);
    WriteHead(responder, StatusCode::Ok, "text/event-stream");
    responder.writeBody(QByteArrayLiteral("retry: 2000\n\n") + EventStreams::Event("snapshot", MachinesJson()));
    Streams.Add(socket);
}

QByteArray DashboardServer::MachinesJson() const
{
    return QJsonDocument(Model.MachinesJson(QDateTime::currentDateTime())).toJson(QJsonDocument::Compact);
}

void DashboardServer::Push()
{
    const PlantModel::Updates updates = Model.TakeUpdates(QDateTime::currentDateTime());
    for (const QString& id : updates.Removed)
        Streams.Send("remove", QJsonDocument(QJsonObject{{QStringLiteral("id"), id}}).toJson(QJsonDocument::Compact));
    for (const QJsonObject& machine : updates.Changed)
        Streams.Send("machine", QJsonDocument(machine).toJson(QJsonDocument::Compact));
}
