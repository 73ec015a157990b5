/*
 * Drives the real main window through its connect button and checks both ends of publishing: the
 * messages a subscriber receives and the text of the window's status panel. Records are written as
 * text into a pseudo terminal, read by the window's session and, when publishing works, arrive at
 * the subscriber as JSON. Each test creates its workspace first and the forms after the terminal
 * or broker they use, so that the scope guard destroys the forms before those go. Settings are
 * applied before connecting.
 */
#include <QAccessible>
#include <QStatusBar>
#include <QTest>

#include "PublishingPanel.h"
#include "Startup.h"
#include "TextPanel.h"
#include "UiTestSupport.h"
#include "UnitMain.h"
#include "publish/TestBroker.h"
#include "publish/TestSubscriber.h"
#include "session/LinkSession.h"
#include "support/PseudoTerminal.h"
#include "support/RecordText.h"
#include "ui_UnitMain.h"

namespace {

// An upper bound, not a delay: the waits end as soon as their condition holds.
constexpr int Wait = 30000; // ms

TextPanel* MqttPanel(TFormMain& form)
{
    // Gives null when the form has no such child, which the first test checks before using the
    // panel.
    return form.Controls().StatusBar->findChild<TextPanel*>(QStringLiteral("StatusPanelMqtt"));
}

QString AccessibleName(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name);
}

} // namespace

// The window publishes what it logs once a broker is set, and says how that goes in a status
// panel of its own.
class TestFormMainPublishing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void WithoutABrokerNothingIsPublishedOrShown();
    void RecordsOfTheConnectedMachineArePublished();
    void APublisherThatCannotStartIsToldAndTheLogGoesOn();
};

void TestFormMainPublishing::WithoutABrokerNothingIsPublishedOrShown()
{
    TestWorkspace ws;
    CreateForms();
    // A failing QVERIFY or QCOMPARE returns from the function at once, so only a guard destroys
    // the forms on that path too.
    const auto destroy = qScopeGuard([] { DestroyForms(); });
    FormMain->Publishing().SetSettings(MqttSettings{});
    QVERIFY(MqttPanel(*FormMain));
    // The form is not shown here, so isVisible() would be false in any case; isVisibleTo() tells
    // whether the panel itself is hidden.
    QVERIFY(!MqttPanel(*FormMain)->isVisibleTo(FormMain));
    QCOMPARE(FormMain->Publishing().Connected(QStringLiteral("/dev/ttyUSB0")), QString());
    QCOMPARE(FormMain->Publishing().MachineId(), QString());
}

void TestFormMainPublishing::RecordsOfTheConnectedMachineArePublished()
{
    TestWorkspace ws;
    TestBroker broker;
    QVERIFY(broker.Start());
    TestSubscriber subscriber(broker.PortNumber(), QStringLiteral("pourvex/#"));
    // The subscription must stand before anything is published, since a broker does not replay
    // ordinary messages to a late subscriber.
    QVERIFY(subscriber.WaitSubscribed());
    PseudoTerminal pty;
    QVERIFY(pty.IsOpen());
    CreateForms();
    const auto destroy = qScopeGuard([] { DestroyForms(); });
    TFormMain& form = *FormMain;
    Ui::TFormMain& c = form.Controls();
    MqttSettings settings;
    settings.BrokerUrl = broker.Url();
    settings.MachineId = QStringLiteral("bench-2");
    form.Publishing().SetSettings(settings);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TextPanel* panel = MqttPanel(form);
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->accessibleDescription(), QStringLiteral("MQTT publishing"));

    c.EditPort->setText(pty.Path());
    QTest::mouseClick(c.ButtonConnectDisconnect, Qt::LeftButton);
    QVERIFY(form.Session().Connected());
    QCOMPARE(form.Publishing().MachineId(), QStringLiteral("bench-2"));
    // The session is connected right after the click, but the broker connection comes later, so
    // this is waited for before any record is written.
    QTRY_COMPARE_WITH_TIMEOUT(AccessibleName(panel), QStringLiteral("MQTT: connected to ") + broker.Url(), Wait);

    for (int container = 1; container <= 5; ++container)
        QVERIFY(pty.Write(RecordText(ReadyRecord(container))));
    // The wildcard subscription also delivers status messages, so only the record topic is
    // counted, each match adding 1.
    QVERIFY(subscriber.WaitUntil([&] {
        int records = 0;
        for (const TestSubscriber::Message& m : subscriber.Messages())
            records += m.Topic == "pourvex/bench-2/record";
        return records >= 5;
    }, Wait));
    std::vector<QJsonObject> records;
    QString lastState;
    for (const TestSubscriber::Message& m : subscriber.Messages()) {
        if (m.Topic == "pourvex/bench-2/record")
            records.push_back(m.Object());
        else if (m.Topic == "pourvex/bench-2/status")
            lastState = m.Object()[QStringLiteral("state")].toString();
    }
    // The wait above accepts five or more; this exact count also catches a duplicate that has
    // already arrived.
    QCOMPARE(records.size(), size_t(5));
    // Checks order as well as content: at i = 2 both the sequence number and the container must be
    // 3.
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(records[size_t(i)][QStringLiteral("seq")].toInteger(), i + 1);
        QCOMPARE(records[size_t(i)][QStringLiteral("container")].toInteger(), i + 1);
    }
    QCOMPARE(lastState, QStringLiteral("connected"));

    QTest::mouseClick(c.ButtonConnectDisconnect, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form.Session().Connected(), Wait);
    // The session can be down before the subscriber has the final message, so the list is read
    // afresh on each try. The disconnected status must be the last message, with no record after
    // it.
    QVERIFY(subscriber.WaitUntil([&] {
        const auto& all = subscriber.Messages();
        return !all.empty() && all.back().Topic == "pourvex/bench-2/status" &&
               all.back().Object()[QStringLiteral("state")].toString() == QStringLiteral("disconnected");
    }, Wait));
}

void TestFormMainPublishing::APublisherThatCannotStartIsToldAndTheLogGoesOn()
{
    TestWorkspace ws;
    PseudoTerminal pty;
    QVERIFY(pty.IsOpen());
    CreateForms();
    const auto destroy = qScopeGuard([] { DestroyForms(); });
    TFormMain& form = *FormMain;
    Ui::TFormMain& c = form.Controls();
    MqttSettings settings;
    settings.BrokerUrl = QStringLiteral("mqtt://127.0.0.1:1");
    settings.MachineId = QStringLiteral("bench-3");
    // No such file is created in the workspace, and the message checked below must name it.
    settings.PasswordFile = ws.FilePath(QStringLiteral("no-such-password"));
    form.Publishing().SetSettings(settings);

    c.EditPort->setText(pty.Path());
    QTest::mouseClick(c.ButtonConnectDisconnect, Qt::LeftButton);
    QVERIFY(form.Session().Connected());
    // Read without waiting, so the message must be out when the click returns. The exact count
    // also makes first() valid below.
    QCOMPARE(ws.Messages.size(), 1);
    QVERIFY2(ws.Messages.first().contains(QStringLiteral("not published")), qPrintable(ws.Messages.first()));
    QVERIFY2(ws.Messages.first().contains(QStringLiteral("no-such-password")), qPrintable(ws.Messages.first()));
    QVERIFY(AccessibleName(MqttPanel(form)).startsWith(QStringLiteral("MQTT: not publishing")));

    // The log goes on, and the same problem at the next connect is not told again.
    QVERIFY(pty.Write(RecordText(ReadyRecord(1))));
    // Shows that the record was still handled without a publisher, and lets that finish before
    // disconnecting.
    QTRY_VERIFY_WITH_TIMEOUT(form.StatusPanelText(1).endsWith(QStringLiteral("[valid]")), Wait);
    QTest::mouseClick(c.ButtonConnectDisconnect, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form.Session().Connected(), Wait);
    QTest::mouseClick(c.ButtonConnectDisconnect, Qt::LeftButton);
    QVERIFY(form.Session().Connected());
    // Messages accumulate over the whole test, so a count still at 1 means the second connect
    // added none.
    QCOMPARE(ws.Messages.size(), 1);
    QTest::mouseClick(c.ButtonConnectDisconnect, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form.Session().Connected(), Wait);
}

// The Q_OBJECT class is defined in this source file, so the moc output has to be included after
// it.
QTEST_MAIN(TestFormMainPublishing)
#include "tst_FormMainPublishing.moc"
