#pragma once

#include <QString>

// Where and how the logger publishes its records over MQTT. Publishing is off while BrokerUrl is
// empty. The password itself never appears here, on a command line or in a settings file: only the
// file it is read from.
struct MqttSettings
{
    QString BrokerUrl;    // mqtt://host[:1883] or mqtts://host[:8883]; empty: off
    QString MachineId;    // the topic level of this machine; empty: see DefaultMachineId
    QString Prefix = QStringLiteral("pourvex");
    QString CaFile;       // PEM certificates the broker's certificate must chain to (mqtts); empty: the system's
    QString User;         // empty: no user name
    QString PasswordFile; // its first line is the password; empty: no password
    // When a record leaves the logger's queue: "broker" (empty too) once the broker has it,
    // "collector" once the plant's collector confirms it has written it to its disk.
    QString Confirm;
};
