#pragma once

#include <memory>

#include <QObject>
#include <QString>

#include "publish/MqttSettings.h"

class LinkSession;
class SessionMqtt;
class TextPanel;

// The window's MQTT publishing: off unless a broker is set (the [MQTT] section of "Settings.ini"
// or --mqtt), then started at a connect for the machine connected to, and told in a status panel
// of its own that screen readers read as "MQTT publishing". A connect to another port without a
// machine id of the settings' own publishes under that port's machine id from then on.
class PublishingPanel : public QObject
{
    Q_OBJECT

public:
    // panel: shown only while a broker is set.
    PublishingPanel(LinkSession& session, TextPanel& panel, QObject* parent = nullptr);
    ~PublishingPanel() override;

    void SetSettings(MqttSettings settings);
    const MqttSettings& Settings() const { return Mqtt; }

    // After a successful connect to portName. The error to show the operator when publishing
    // could not start (once per reason), or empty.
    QString Connected(const QString& portName);
    // While publishing: its machine id.
    QString MachineId() const;

private:
    void Show(const QString& text);

    LinkSession& Session;
    TextPanel& Panel;
    MqttSettings Mqtt;
    std::unique_ptr<SessionMqtt> Publishing;
    QString LastError;
};
