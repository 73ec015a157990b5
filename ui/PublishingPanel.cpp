/*
 * Starts and replaces the MQTT publisher as machines are connected, and mirrors its state in a
 * status panel. SetSettings has to provide a broker before Connected does anything. Connected
 * works out the machine id, keeps a publisher that already has it and otherwise starts a new one,
 * whose connection changes then go straight to Show.
 */
#include "PublishingPanel.h"

#include <QDir>
#include <QSysInfo>

#include "TextPanel.h"
#include "publish/MqttPublisher.h"
#include "session/MqttOptions.h"
#include "session/SessionMqtt.h"

PublishingPanel::PublishingPanel(LinkSession& session, TextPanel& panel, QObject* parent)
    : QObject(parent), Session(session), Panel(panel)
{
    Panel.setObjectName(QStringLiteral("StatusPanelMqtt"));
    Panel.setAccessibleDescription(QStringLiteral("MQTT publishing"));
    Panel.setVisible(false);
}

// Defined here because unique_ptr needs the complete SessionMqtt to delete it.
PublishingPanel::~PublishingPanel() = default;

void PublishingPanel::SetSettings(MqttSettings settings)
{
    Mqtt = std::move(settings);
    Panel.setVisible(!Mqtt.BrokerUrl.isEmpty());
    // A running publisher's latest state is not overwritten.
    if (!Mqtt.BrokerUrl.isEmpty() && !Publishing)
        Show(QStringLiteral("MQTT: %1 once connected").arg(Mqtt.BrokerUrl));
}

QString PublishingPanel::MachineId() const
{
    return Publishing ? Publishing->MachineId() : QString();
}

QString PublishingPanel::Connected(const QString& portName)
{
    if (Mqtt.BrokerUrl.isEmpty())
        return {};
    const QString machine =
        Mqtt.MachineId.isEmpty() ? DefaultMachineId(QSysInfo::machineHostName(), portName) : Mqtt.MachineId;
    if (Publishing && Publishing->MachineId() == machine)
        return {};
    Publishing.reset(); // another machine: the last one's publisher says "offline" and goes
    QString error;
    Publishing = SessionMqtt::Start(Session, Mqtt, portName, QDir::currentPath(), error);
    if (!Publishing) {
        // The panel shows every failure, the returned text only a changed one: failures a, a, b
        // return a, nothing, b.
        Show(QStringLiteral("MQTT: not publishing - ") + error);
        // Connecting again with the same problem is not told again in a message.
        return error != std::exchange(LastError, error) ? error : QString();
    }
    // After a success the same reason counts as new again.
    LastError.clear();
    Show(QStringLiteral("MQTT: connecting to %1 as \"%2\"").arg(Mqtt.BrokerUrl, machine));
    connect(&Publishing->Publisher(), &MqttPublisher::ConnectionChanged, this, &PublishingPanel::Show);
    return {};
}

void PublishingPanel::Show(const QString& text)
{
    Panel.setText(text);
    Panel.setToolTip(text);
}
