#include "session/MqttOptions.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "persistence/SettingsKeys.h"
#include "persistence/SettingsReader.h"

namespace {

// The last component of a device path ("/dev/ttyUSB0" -> "ttyUSB0"), or the name itself ("COM3").
QString BaseName(const QString& portName)
{
    const QStringList parts = portName.split(u'/', Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

// '+' and '#' are the topic wildcards, '/' splits topic levels and paths, '\' splits paths elsewhere;
// blanks and control characters make a topic or a directory that is hard to type and to see.
bool Unsafe(QChar c)
{
    return c == u'/' || c == u'+' || c == u'#' || c == u'\\' || c.isSpace() ||
           c.category() == QChar::Other_Control;
}

QString Sanitized(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i; // one character beyond the BMP, kept
            continue;
        }
        // A lone half of a surrogate pair has no UTF-8 form, and a topic must be UTF-8.
        if (Unsafe(text[i]) || text[i].isSurrogate())
            text[i] = u'_';
    }
    return text;
}

} // namespace

std::optional<QString> MqttOverrides::*MqttOverrideOf(const QString& option)
{
    struct Option
    {
        const char* Name;
        std::optional<QString> MqttOverrides::*Field;
    };
    static constexpr Option Options[] = {
        {"--mqtt", &MqttOverrides::Url},           {"--machine-id", &MqttOverrides::MachineId},
        {"--mqtt-prefix", &MqttOverrides::Prefix}, {"--mqtt-ca", &MqttOverrides::CaFile},
        {"--mqtt-user", &MqttOverrides::User},     {"--mqtt-password-file", &MqttOverrides::PasswordFile},
        {"--mqtt-confirm", &MqttOverrides::Confirm},
    };
    for (const Option& o : Options)
        if (option == QLatin1String(o.Name))
            return o.Field;
    return nullptr;
}

MqttSettings WithOverrides(MqttSettings settings, const MqttOverrides& overrides)
{
    settings.BrokerUrl = overrides.Url.value_or(settings.BrokerUrl);
    settings.MachineId = overrides.MachineId.value_or(settings.MachineId);
    settings.Prefix = overrides.Prefix.value_or(settings.Prefix);
    settings.CaFile = overrides.CaFile.value_or(settings.CaFile);
    settings.User = overrides.User.value_or(settings.User);
    settings.PasswordFile = overrides.PasswordFile.value_or(settings.PasswordFile);
    settings.Confirm = overrides.Confirm.value_or(settings.Confirm);
    return settings;
}

MqttSettings ReadMqttSettings(const QString& settingsFile, const MqttOverrides& overrides)
{
    namespace K = SettingsKeys;
    SettingsReader ini(settingsFile);
    MqttSettings section;
    section.BrokerUrl = ini.Read(K::MqttUrl);
    section.MachineId = ini.Read(K::MqttMachineId);
    section.Prefix = ini.Read(K::MqttPrefix);
    section.CaFile = ini.Read(K::MqttCaFile);
    section.User = ini.Read(K::MqttUser);
    section.PasswordFile = ini.Read(K::MqttPasswordFile);
    section.Confirm = ini.Read(K::MqttConfirm);
    return WithOverrides(std::move(section), overrides);
}

QString DefaultMachineId(const QString& hostName, const QString& portName)
{
    const QString base = BaseName(portName);
    const QString joined = hostName.isEmpty() ? base : base.isEmpty() ? hostName : hostName + u'-' + base;
    const QString id = Sanitized(joined);
    // "." and ".." would name the directory itself or its parent where the id names a directory.
    if (id.isEmpty() || id == QStringLiteral(".") || id == QStringLiteral(".."))
        return QStringLiteral("machine");
    return id;
}

std::optional<QString> ReadPasswordFile(const QString& fileName, QString& error)
{
    // The reasons name the file alone: a message that quoted its content could show the password.
    const auto fail = [&](const QString& reason) -> std::optional<QString> {
        error = QStringLiteral("The password file \"%1\" %2.")
                    .arg(QFileInfo(fileName).absoluteFilePath(), reason);
        return std::nullopt;
    };
    const QFileInfo info(fileName);
    // A pipe would keep the start waiting for a writer, a directory has no lines.
    if (info.exists() && !info.isFile())
        return fail(QStringLiteral("is not a regular file"));
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot be read: ") + file.errorString());
    // One byte more than allowed tells a file that is too large without reading all of it.
    const QByteArray contents = file.read(MaxPasswordFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("cannot be read: ") + file.errorString());
    if (contents.size() > MaxPasswordFileSize)
        return fail(QStringLiteral("is larger than %1 bytes, too large for a password file")
                        .arg(MaxPasswordFileSize));
    QByteArrayView line(contents);
    if (const qsizetype end = line.indexOf('\n'); end >= 0)
        line = line.first(end);
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        return fail(QStringLiteral("has an empty first line"));
    error.clear();
    return QString::fromUtf8(line);
}
