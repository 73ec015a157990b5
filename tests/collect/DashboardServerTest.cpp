#include "collect/dashboard/DashboardServer.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "collect/dashboard/BasicAuth.h"
#include "collect/dashboard/DashboardOptions.h"
#include "support/DashboardFixture.h"

namespace {

QByteArray RunTool(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(30000);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().trimmed();
}

// A password file of user:hash lines, hashed by OpenSSL's own SHA-512-crypt.
QString PasswordFile(const QTemporaryDir& dir, const QByteArray& user, const QByteArray& password)
{
    const QByteArray hash = RunTool(QStringLiteral("openssl"), {QStringLiteral("passwd"), QStringLiteral("-6"),
                                                            QStringLiteral("-stdin")},
                                password + '\n');
    const QString path = dir.filePath(QStringLiteral("passwords"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# the plant's operators\n" + user + ':' + hash + "\n");
    return path;
}

QByteArray BasicHeader(const QByteArray& user, const QByteArray& password)
{
    return "Authorization: Basic " + (user + ':' + password).toBase64() + "\r\n";
}

TEST(DashboardOptions, ListensOnTheLoopbackUnlessAnAddressIsNamedWithTlsAndPasswords)
{
    struct Case
    {
        const char* Listen;
        bool Tls;
        bool Passwords;
        const char* Address; // null: refused
        quint16 Port;
    };
    // clang-format off
    const Case cases[] = {
        {"8080", false, false, "127.0.0.1", 8080},
        {"127.0.0.1:8081", false, false, "127.0.0.1", 8081},
        {"[::1]:8082", false, false, "::1", 8082},
        {"8083", true, true, "127.0.0.1", 8083},
        {"0.0.0.0:8080", false, false, nullptr, 0},
        {"0.0.0.0:8080", true, false, nullptr, 0},
        {"0.0.0.0:8080", false, true, nullptr, 0},
        {"192.168.1.20:8080", true, true, "192.168.1.20", 8080},
        {"[::]:8080", true, true, "::", 8080},
        {"::1:8080", false, false, nullptr, 0},
        {"dashboard.example:8080", true, true, nullptr, 0},
        {"0", false, false, nullptr, 0},
        {"65536", false, false, nullptr, 0},
        {"+80", false, false, nullptr, 0},
        {"http", false, false, nullptr, 0},
        {"", false, false, nullptr, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Listen);
        QString why;
        const std::optional<DashboardOptions> options = DashboardOptions::Make(
            QString::fromUtf8(c.Listen), c.Tls ? QStringLiteral("cert.pem") : QString(),
            c.Tls ? QStringLiteral("key.pem") : QString(), c.Passwords ? QStringLiteral("passwords") : QString(), why);
        ASSERT_EQ(options.has_value(), c.Address != nullptr) << why.toStdString();
        if (!options) {
            EXPECT_FALSE(why.isEmpty());
            continue;
        }
        EXPECT_EQ(options->Address, QHostAddress(QString::fromUtf8(c.Address)));
        EXPECT_EQ(options->Port, c.Port);
    }
    QString why;
    EXPECT_FALSE(DashboardOptions::Make(QStringLiteral("8080"), QStringLiteral("cert.pem"), {}, {}, why));
    EXPECT_TRUE(why.contains(QStringLiteral("--http-key")));
}

TEST(BasicAuth, TakesCryptHashesOfPasswordSchemesOnly)
{
    struct Case
    {
        const char* Text;
        bool Accepted;
    };
    // clang-format off
    const Case cases[] = {
        {"anna:$6$salt$hash\n", true},
        {"# comment\n\nanna:$y$j9T$salt$hash\r\nbob:$5$salt$hash\n", true},
        {"anna:$2b$05$abcdefghijklmnopqrstuv\n", true},
        {"anna:$1$salt$md5\n", false},   // MD5-crypt is too weak to be taken
        {"anna:abDEShash\n", false},     // nor is DES
        {"anna\n", false},
        {":$6$salt$hash\n", false},
        {"anna:secret\n", false},        // a password, not a hash
        {"# no one\n", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        QString why;
        EXPECT_EQ(BasicAuth::Parse(c.Text, why).has_value(), c.Accepted) << c.Text;
        if (!c.Accepted) {
            EXPECT_FALSE(why.isEmpty());
        }
    }
}

TEST(DashboardServer, ServesThePageAndTheMachinesForGetOnly)
{
    DashboardUnderTest dashboard;
    ASSERT_TRUE(dashboard.Start()) << dashboard.Why.toStdString();
    dashboard.Model.OnRecord(QStringLiteral("filler1"), DashboardRecord(1), std::nullopt, QDateTime::currentDateTime());
    dashboard.Model.OnRecord(QStringLiteral("filler1"), DashboardRecord(1), std::nullopt, QDateTime::currentDateTime());

    struct Case
    {
        const char* Path;
        int Status;
        const char* Type;
        const char* Holds;
    };
    // clang-format off
    const Case cases[] = {
        {"/", 200, "text/html; charset=utf-8", "<h1>Pourvex plant dashboard</h1>"},
        {"/dashboard.css", 200, "text/css; charset=utf-8", ".display.red"},
        {"/dashboard.js", 200, "text/javascript; charset=utf-8", "EventSource"},
        {"/api/machines", 200, "application/json", "\"id\":\"filler1\""},
        {"/api/machines?x=1", 200, "application/json", "\"line1\":\">STARTED\""},
        {"/index.html.bak", 404, "text/plain; charset=utf-8", "Not found"},
        {"/../etc/passwd", 404, "text/plain; charset=utf-8", "Not found"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        const HttpResponse response = Http(dashboard.Port(), "GET", c.Path);
        EXPECT_EQ(response.Status, c.Status);
        EXPECT_EQ(response.Header("Content-Type"), QByteArray(c.Type));
        EXPECT_EQ(response.Header("X-Content-Type-Options"), "nosniff");
        EXPECT_TRUE(response.Body.contains(c.Holds)) << response.Body.left(300).toStdString();
    }
    const QJsonArray machines = QJsonDocument::fromJson(Http(dashboard.Port(), "GET", "/api/machines").Body).array();
    ASSERT_EQ(machines.size(), 1);
    EXPECT_EQ(machines[0][QStringLiteral("display")][QStringLiteral("red")].toBool(), true);

    // Read-only: nothing else than GET is taken, for any path.
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS"}) {
        for (const char* path : {"/", "/api/machines", "/api/events"}) {
            SCOPED_TRACE(std::string(method) + " " + path);
            const HttpResponse response = Http(dashboard.Port(), method, path, "Content-Length: 2\r\n\r\n{}");
            EXPECT_EQ(response.Status, 405);
            EXPECT_EQ(response.Header("Allow"), "GET");
        }
    }
}

TEST(DashboardServer, AsksForAPasswordFromTheFileWhenGivenOne)
{
    QTemporaryDir dir;
    DashboardUnderTest dashboard;
    ASSERT_TRUE(dashboard.Start(QStringLiteral("0"), {}, {}, PasswordFile(dir, "anna", "correct horse")))
        << dashboard.Why.toStdString();
    struct Case
    {
        const char* Name;
        QByteArray Headers;
        int Status;
    };
    const Case cases[] = {
        {"no credentials", "", 401},
        {"the wrong password", BasicHeader("anna", "correct hors"), 401},
        {"an unknown user", BasicHeader("bob", "correct horse"), 401},
        {"not base64", "Authorization: Basic !!!\r\n", 401},
        {"another scheme", "Authorization: Bearer abc\r\n", 401},
        {"the user and her password", BasicHeader("anna", "correct horse"), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const char* path : {"/", "/api/machines", "/api/events"}) {
            const HttpResponse response = Http(dashboard.Port(), "GET", path, c.Headers);
            EXPECT_EQ(response.Status, c.Status) << path;
            if (c.Status == 401) {
                EXPECT_TRUE(response.Header("WWW-Authenticate").startsWith("Basic realm="));
                EXPECT_FALSE(response.Body.contains("filler"));
            }
        }
    }
    QString why;
    DashboardUnderTest missing;
    EXPECT_FALSE(missing.Start(QStringLiteral("0"), {}, {}, dir.filePath(QStringLiteral("none"))));
    EXPECT_TRUE(missing.Why.contains(QStringLiteral("password file")));
}

TEST(DashboardServer, ServesOverTlsWithTheGivenCertificate)
{
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    RunTool(QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
         QStringLiteral("subjectAltName=DNS:localhost"), QStringLiteral("-days"), QStringLiteral("2"),
         QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
    QFile certFile(cert);
    ASSERT_TRUE(certFile.open(QIODevice::ReadOnly));
    const QByteArray ca = certFile.readAll();

    DashboardUnderTest dashboard;
    ASSERT_TRUE(dashboard.Start(QStringLiteral("0"), cert, key, PasswordFile(dir, "anna", "pw")))
        << dashboard.Why.toStdString();
    dashboard.Model.OnRecord(QStringLiteral("filler1"), DashboardRecord(0), std::nullopt, QDateTime::currentDateTime());
    const HttpResponse response = Http(dashboard.Port(), "GET", "/api/machines", BasicHeader("anna", "pw"), ca);
    EXPECT_EQ(response.Status, 200);
    EXPECT_TRUE(response.Body.contains("\"id\":\"filler1\""));
    // Plain HTTP gets no answer from the TLS port.
    EXPECT_EQ(Http(dashboard.Port(), "GET", "/api/machines", BasicHeader("anna", "pw")).Status, 0);

    DashboardUnderTest broken;
    const QString notAKey = dir.filePath(QStringLiteral("passwords"));
    EXPECT_FALSE(broken.Start(QStringLiteral("0"), cert, notAKey, notAKey));
    EXPECT_TRUE(broken.Why.contains(QStringLiteral("key"))) << broken.Why.toStdString();
}

// Reads an event stream's bytes until want() holds or timeoutMs pass.
template <typename Want> QByteArray ReadStream(QTcpSocket& socket, Want want, int timeoutMs)
{
    QByteArray bytes;
    WaitFor(
        [&] {
            bytes += socket.readAll();
            return want(bytes);
        },
        timeoutMs);
    return bytes;
}

TEST(DashboardServer, PushesEachMachinesChangesAFewTimesASecondAtMost)
{
    DashboardUnderTest dashboard;
    ASSERT_TRUE(dashboard.Start()) << dashboard.Why.toStdString();
    dashboard.Model.OnRecord(QStringLiteral("filler1"), DashboardRecord(0), std::nullopt, QDateTime::currentDateTime());

    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), dashboard.Port());
    ASSERT_TRUE(WaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000));
    socket.write("GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const QByteArray head = ReadStream(socket, [](const QByteArray& b) { return b.contains("event: snapshot"); }, 5000);
    EXPECT_TRUE(head.startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(head.contains("Content-Type: text/event-stream"));
    EXPECT_TRUE(head.contains("\"id\":\"filler1\""));

    // Two seconds of a fast machine: 200 records a second, each a change.
    int sent = 0;
    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, &feed, [&] {
        dashboard.Model.OnRecord(QStringLiteral("filler1"), DashboardRecord(0, 1000 + sent++), std::nullopt,
                                 QDateTime::currentDateTime());
    });
    feed.start(4);
    QByteArray events = ReadStream(socket, [](const QByteArray&) { return false; }, 2000);
    feed.stop();
    events += ReadStream(socket, [](const QByteArray&) { return false; }, 600);
    const qsizetype updates = events.count("event: machine\n");
    EXPECT_GE(sent, 200) << "the test's own timer lagged";
    EXPECT_GE(updates, 4);
    EXPECT_LE(updates, 2000 / DashboardServer::PushIntervalMsecs + 3);
    // The last update shows the last record.
    const qsizetype last = events.lastIndexOf("event: machine\ndata: ");
    const QJsonObject machine =
        QJsonDocument::fromJson(events.mid(last + 21, events.indexOf('\n', last + 21) - last - 21)).object();
    EXPECT_EQ(machine[QStringLiteral("lastRecord")][QStringLiteral("weight")].toInt(), 1000 + sent - 1);
}

TEST(DashboardServer, CutsOffABrowserThatDoesNotReadItsUpdates)
{
    DashboardUnderTest dashboard;
    ASSERT_TRUE(dashboard.Start()) << dashboard.Why.toStdString();
    // A browser that asks for the stream and then reads nothing, through a small receive buffer.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(dashboard.Port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const char request[] = "GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ASSERT_EQ(::send(fd, request, sizeof request - 1, 0), static_cast<ssize_t>(sizeof request - 1));
    ASSERT_TRUE(WaitFor([&] { return dashboard.Server->StreamCount() == 1; }, 5000));

    // Many machines change all the time; the stream's backlog grows until the server lets go.
    int round = 0;
    const bool cut = WaitFor(
        [&] {
            const QDateTime now = QDateTime::currentDateTime();
            for (int i = 0; i < 200; ++i)
                dashboard.Model.OnRecord(QStringLiteral("machine-with-a-long-name-%1").arg(i),
                                         DashboardRecord(0, round + i), std::nullopt, now);
            ++round;
            return dashboard.Server->StreamCount() == 0;
        },
        60000);
    ::close(fd);
    EXPECT_TRUE(cut) << "after " << round << " rounds";
}

} // namespace
