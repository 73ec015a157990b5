#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "e2e/PlantFixture.h"
#include "publish/RecordMessage.h"
#include "support/EventLoopWait.h"
#include "support/HeadlessChromium.h"
#include "support/HttpClient.h"
#include "support/Loopback.h"

// The plant as it runs: filling machines on pseudo-terminals, a headless logger for each, a broker
// that goes away and comes back, and the collector gathering every machine's rows and fills into
// its files. What the collector holds must be each logger's own log and fills files, row for row.
class TestPlant : public QObject, protected PlantFixture
{
    Q_OBJECT

    // The dashboard's machines as /api/machines lists them, by id; empty when it did not answer.
    static QHash<QString, QJsonObject> DashboardMachines(quint16 port)
    {
        const HttpResponse response = Http(port, "GET", "/api/machines");
        QHash<QString, QJsonObject> machines;
        if (response.Status != 200)
            return machines;
        for (const QJsonValue& m : QJsonDocument::fromJson(response.Body).array())
            machines.insert(m[QStringLiteral("id")].toString(), m.toObject());
        return machines;
    }

    // Whether every machine of the plant is on the dashboard in this state, with a record shown.
    bool DashboardShows(quint16 port, const QString& state) const
    {
        const QHash<QString, QJsonObject> machines = DashboardMachines(port);
        if (machines.size() != qsizetype(Lines.size()))
            return false;
        for (const Line& line : Lines) {
            const QJsonObject m = machines.value(line.Id);
            if (m[QStringLiteral("state")].toString() != state || !m[QStringLiteral("display")].isObject() ||
                !m[QStringLiteral("lastRecord")].isObject())
                return false;
        }
        return true;
    }

private Q_SLOTS:
    void init() { SetUp(); }
    void cleanup() { TearDown(); }

    void CollectsEveryRowOverABrokerRestart()
    {
        QVERIFY2(StartCollector(), AllErrors().constData());
        QVERIFY2(StartLines(), AllErrors().constData());
        QTest::qWait(RunWhile);

        RestartBroker();
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(Collector->Told("trying again"), Collector->Errors.constData());
        QTest::qWait(RunWhile);

        StopAllAndCompare();
        CheckEveryKindOfFill();
    }

    void ALoggerCannotPublishAsAnotherMachine()
    {
        QVERIFY2(StartCollector(), AllErrors().constData());
        QVERIFY2(StartLines(), AllErrors().constData());
        // line-1's user, as line-2 and as a machine without a logger: the broker passes neither on.
        QVERIFY(PublishAs(QStringLiteral("line-1"), QStringLiteral("pourvex/line-2/record"), "{\"spoofed\": 2}"));
        QVERIFY(PublishAs(QStringLiteral("line-1"), QStringLiteral("pourvex/line-9/record"), "{\"spoofed\": 9}"));
        // Its own topic reaches the collector (which passes the message over, it is no record):
        // once this is told, the two before it would have come first.
        QVERIFY(PublishAs(QStringLiteral("line-1"), QStringLiteral("pourvex/line-1/record"), "{\"own\": 1}"));
        QVERIFY2(Collector->Told("a message on pourvex/line-1/record is passed over"), Collector->Errors.constData());
        QVERIFY2(!Collector->Errors.contains("pourvex/line-2/record"), Collector->Errors.constData());
        QVERIFY2(!Collector->Errors.contains("pourvex/line-9/record"), Collector->Errors.constData());
        // Without a user of its own no one gets in.
        QProcess anonymous;
        anonymous.start(QStringLiteral("mosquitto_pub"),
                        {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                         QString::number(Broker->PortNumber()), QStringLiteral("-q"), QStringLiteral("1"),
                         QStringLiteral("-t"), QStringLiteral("pourvex/line-2/record"), QStringLiteral("-m"), "{}"});
        QVERIFY(anonymous.waitForFinished(Wait));
        QVERIFY(anonymous.exitCode() != 0);

        QTest::qWait(RunWhile);
        StopAllAndCompare();
        QVERIFY(!QFileInfo::exists(Collected() + QStringLiteral("/line-9")));
    }

    void CollectsEveryRowOverItsOwnRestart()
    {
        QVERIFY2(StartCollector(), AllErrors().constData());
        QVERIFY2(StartLines(), AllErrors().constData());
        QTest::qWait(RunWhile);

        // Away for a while: the broker keeps the collector's session and what comes for it.
        QCOMPARE(Collector->Terminate(), 0);
        QTest::qWait(RunWhile);
        QVERIFY2(StartCollector(), AllErrors().constData());
        QTest::qWait(RunWhile);

        StopAllAndCompare();
    }
    // The dashboard of the real collector, in a real browser: every machine's card with its state
    // and its display as the loggers' messages give them, and the API's view of a logger that stops
    // and of one that is killed.
    void ShowsThePlantOnTheDashboard()
    {
        const quint16 port = quint16(Loopback::FreePort());
        QVERIFY2(StartCollector({QStringLiteral("--http"), QStringLiteral("127.0.0.1:%1").arg(port)}),
                 AllErrors().constData());
        QVERIFY2(Collector->Told("serving the dashboard on http://127.0.0.1:"), Collector->Errors.constData());
        QVERIFY2(StartLines(), AllErrors().constData());
        QVERIFY2(WaitFor([&] { return DashboardShows(port, RecordMessage::StateConnected); }, Wait),
                 (Http(port, "GET", "/api/machines").Body + AllErrors()).constData());
        QTest::qWait(RunWhile); // the rate counts the last seconds, and the fills come

        const QHash<QString, QJsonObject> machines = DashboardMachines(port);
        for (const Line& line : Lines) {
            const QJsonObject m = machines.value(line.Id);
            const QByteArray about = line.Id.toUtf8() + ": " + QJsonDocument(m).toJson(QJsonDocument::Compact);
            QVERIFY2(QDateTime::fromString(m[QStringLiteral("since")].toString(), Qt::ISODateWithMs).isValid(),
                     about.constData());
            QVERIFY2(m[QStringLiteral("rate")].toDouble() > 10, about.constData()); // 50 a second are sent
            QVERIFY2(m[QStringLiteral("lastRecord")][QStringLiteral("seq")].toInteger() > 0, about.constData());
            QVERIFY2(!m[QStringLiteral("display")][QStringLiteral("line2")].toString().isEmpty(), about.constData());
            QCOMPARE(m[QStringLiteral("unit")].toString(),
                     &line == &Lines.back() ? QStringLiteral("dg") : QStringLiteral("gr"));
        }

        // The page, as a browser builds it from what the collector serves.
        QTemporaryDir profile;
        const ChromiumRun chromium = RunChromium(profile, {QStringLiteral("--timeout=10000"), QStringLiteral("--dump-dom"),
                                                           QStringLiteral("http://127.0.0.1:%1/").arg(port)});
        QVERIFY(chromium.Started);
        const QByteArray& dom = chromium.Output;
        QVERIFY2(dom.count("<li class=\"card") == qsizetype(Lines.size()), dom.constData());
        qsizetype previous = -1;
        for (const Line& line : Lines) {
            // Cards in the order of their ids, each up to the next.
            const qsizetype at = dom.lastIndexOf("<li", dom.indexOf(">" + line.Id.toUtf8() + "</h3>"));
            QVERIFY2(at > previous, dom.constData());
            previous = at;
            const qsizetype next = dom.indexOf("<li class=\"card", at + 1);
            const QByteArray card = dom.mid(at, next < 0 ? -1 : next - at);
            QVERIFY2(card.contains("<span class=\"name\">connected</span> since "), card.constData());
            // The mirrored display: two lines, the weight line in the machine's unit.
            const qsizetype display = card.indexOf("<pre class=\"display");
            QVERIFY2(display >= 0, card.constData());
            const qsizetype text = card.indexOf('>', display) + 1;
            const QByteArrayList lines = card.mid(text, card.indexOf("</pre>", text) - text).split('\n');
            QVERIFY2(lines.size() == 2 && !lines[1].isEmpty(), card.constData());
            const QByteArray unit = &line == &Lines.back() ? "dg" : "gr";
            QVERIFY2(card.contains(" " + unit + "</dd>"), card.constData());
        }

        // POURVEX_SCREENSHOT_DIR keeps a picture of the real plant (docs/screenshots/dashboard-plant.png
        // is one, after a minute and a half).
        if (const QString pictures = qEnvironmentVariable("POURVEX_SCREENSHOT_DIR"); !pictures.isEmpty()) {
            QTemporaryDir shotProfile;
            RunChromium(shotProfile, {QStringLiteral("--timeout=4000"), QStringLiteral("--hide-scrollbars"),
                                      QStringLiteral("--window-size=1280,800"),
                                      QStringLiteral("--screenshot=") + QDir(pictures).filePath(QStringLiteral("dashboard-plant.png")),
                                      QStringLiteral("http://127.0.0.1:%1/").arg(port)});
        }

        // A logger stopped as a service is says goodbye; a killed one leaves its last will, which
        // claims no time, so the dashboard tells when it heard of it.
        Line& stopped = Lines[0];
        Line& killed = Lines[1];
        QCOMPARE(stopped.Logger->Terminate(), 0);
        killed.Logger->Process.kill();
        const auto stateOf = [&](const Line& line) {
            return DashboardMachines(port).value(line.Id)[QStringLiteral("state")].toString();
        };
        QVERIFY2(WaitFor([&] { return stateOf(stopped) == RecordMessage::StateOffline && stateOf(killed) == RecordMessage::StateOffline; }, Wait),
                 (stateOf(stopped) + u' ' + stateOf(killed)).toUtf8().constData());
        const QHash<QString, QJsonObject> after = DashboardMachines(port);
        QVERIFY(!after.value(stopped.Id)[QStringLiteral("since")].isNull());
        QVERIFY(after.value(killed.Id)[QStringLiteral("since")].isNull());
        QVERIFY(!after.value(killed.Id)[QStringLiteral("stateReceived")].isNull());
        QCOMPARE(after.value(Lines[2].Id)[QStringLiteral("state")].toString(), RecordMessage::StateConnected);
        // What each card showed last stays on it.
        QVERIFY(after.value(killed.Id)[QStringLiteral("lastRecord")].isObject());

        QVERIFY2(Lines[2].Logger->Terminate() == 0, Lines[2].Logger->Errors.constData());
        QVERIFY2(Collector->Terminate() == 0, Collector->Errors.constData());
        QVERIFY2(Collector->Errors.contains("pourvex-collect: stopped: "), Collector->Errors.constData());
    }
};

QTEST_GUILESS_MAIN(TestPlant)
#include "tst_Plant.moc"
