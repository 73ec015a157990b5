/*
 * Completes and checks the settings, starts the publisher, and only then connects the session to
 * it. A failure on the way returns nullptr with the reason in error, and whatever was built so far
 * is destroyed.
 */
#include "session/SessionMqtt.h"

#include <QDir>
#include <QSysInfo>

#include "publish/MqttPublisher.h"
#include "publish/RecordMessage.h"
#include "session/MqttOptions.h"
#include "session/SessionPublisher.h"

// Defined where the members' types are complete, as unique_ptr needs; Feed is destroyed first,
// before the publisher it refers to.
SessionMqtt::~SessionMqtt() = default;

std::unique_ptr<SessionMqtt> SessionMqtt::Start(LinkSession& session, MqttSettings settings,
                                                const QString& portName, const QString& workingDirectory,
                                                QString& error)
{
    if (settings.MachineId.isEmpty())
        settings.MachineId = DefaultMachineId(QSysInfo::machineHostName(), portName);
    MqttPublisher::Options options;
    if (!settings.PasswordFile.isEmpty()) {
        const std::optional<QString> password = ReadPasswordFile(settings.PasswordFile, error);
        if (!password)
            return nullptr;
        options.Password = *password;
    }
    // Checked here, before the id names a directory.
    if (std::optional<QString> problem = RecordMessage::MachineIdProblem(settings.MachineId)) {
        error = *problem;
        return nullptr;
    }
    options.QueueDirectory = QDir(workingDirectory).filePath(QStringLiteral("mqtt-queue/") + settings.MachineId);
    options.Broker = std::move(settings);

    std::unique_ptr<SessionMqtt> result(new SessionMqtt);
    // Taken from options, as settings has been moved from, and before options is moved in turn.
    result->Machine = options.Broker.MachineId;
    result->Mqtt = std::make_unique<MqttPublisher>(std::move(options));
    error = result->Mqtt->Start();
    if (!error.isEmpty())
        return nullptr;
    // Needs a started publisher: the feed's constructor already publishes the current state.
    result->Feed = std::make_unique<SessionPublisher>(session, *result->Mqtt, RecordMessage::NewRunId());
    return result;
}
