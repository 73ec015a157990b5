#pragma once

#include <optional>

#include <QString>

#include "publish/MqttSettings.h"

// What the command line puts over the [MQTT] section of "Settings.ini"; unset: the section's value.
struct MqttOverrides
{
    std::optional<QString> Url;
    std::optional<QString> MachineId;
    std::optional<QString> Prefix;
    std::optional<QString> CaFile;
    std::optional<QString> User;
    std::optional<QString> PasswordFile;
    std::optional<QString> Confirm;
};

// The command-line option that sets each override: --mqtt (Url), --machine-id, --mqtt-prefix,
// --mqtt-ca, --mqtt-user, --mqtt-password-file and --mqtt-confirm; none for any other name.
std::optional<QString> MqttOverrides::*MqttOverrideOf(const QString& option);

// What --mqtt-password gets: a password on the command line is visible to every user of the system,
// so it is never taken, and the message leaves out whatever value came with it.
inline constexpr char MqttPasswordRefused[] = "give the password in a file: --mqtt-password-file FILE";

// The settings with the overrides that are set put over them.
MqttSettings WithOverrides(MqttSettings settings, const MqttOverrides& overrides);

// The [MQTT] section of settingsFile with the overrides over it. A missing file, section or key gives
// the key's default; a file that cannot be read gives the defaults too, and is reported by whoever
// reads the other settings of the same file. The values are taken as they are: checking them is up to
// the publisher.
MqttSettings ReadMqttSettings(const QString& settingsFile, const MqttOverrides& overrides);

// The machine id when none is given: "<host>-<port's base name>", either one left out when empty.
// Whatever cannot stand in one topic level or as a directory name ('/', '+', '#', '\', control
// characters, blanks) becomes '_', and a result that names nothing (empty, "." or "..") is "machine".
QString DefaultMachineId(const QString& hostName, const QString& portName);

// The largest password file that is read: a password is one short line, so anything larger is some
// other file named by mistake.
inline constexpr qint64 MaxPasswordFileSize = 4096;

// The first line of fileName, without its line end (LF or CR LF). On failure (the file cannot be read,
// is larger than MaxPasswordFileSize, or its first line is empty) gives none, and error names the file
// and the reason; it never quotes the file's content.
std::optional<QString> ReadPasswordFile(const QString& fileName, QString& error);
