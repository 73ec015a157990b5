#include "collect/CollectorCommandLine.h"

#include <optional>

#include "session/MqttOptions.h"

namespace {

const QString ProgramName = QStringLiteral("pourvex-collect");

QString Usage()
{
    return QStringLiteral(
        "Usage: pourvex-collect --mqtt URL --output-dir DIR [options]\n"
        "Gathers the records and fills that Pourvex data loggers publish over MQTT into CSV files,\n"
        "one directory per machine and one file of each per day: DIR/<machine id>/<yyyy-mm-dd>.csv\n"
        "and DIR/<machine id>/<yyyy-mm-dd>-fills.csv.\n"
        "\n"
        "Options:\n"
        "  --mqtt URL                 the broker: mqtt://host[:1883] or mqtts://host[:8883]\n"
        "  --output-dir DIR           the directory of the machines' directories\n"
        "  --mqtt-prefix PREFIX       the topics' first levels (default: pourvex)\n"
        "  --mqtt-ca FILE             the certificates the broker's must chain to (mqtts)\n"
        "  --mqtt-user NAME           the user name at the broker\n"
        "  --mqtt-password-file FILE  the file whose first line is the password\n"
        "  --database URL             write the rows and fills into this PostgreSQL database too:\n"
        "                             postgresql://user@host[:port]/database, without a password\n"
        "  --database-password-file FILE  the database's password file (host:port:database:user:\n"
        "                             password lines, mode 0600); default: PGPASSFILE, ~/.pgpass\n"
        "  --client-id ID             the id the broker keeps the collector's session under\n"
        "                             (default: pourvex-collect-<host name>)\n"
        "  --http [ADDRESS:]PORT      serve the plant dashboard; a bare port listens on 127.0.0.1 only,\n"
        "                             any other address needs the three options below\n"
        "  --http-cert FILE           the dashboard's certificate chain (PEM): served over TLS\n"
        "  --http-key FILE            its private key (PEM, unencrypted)\n"
        "  --http-password-file FILE  user:hash lines (crypt(3) hashes) for HTTP basic authentication\n"
        "  -h, --help                 show this text and exit\n"
        "  -v, --version              show the version and exit\n"
        "\n"
        "SIGTERM or SIGINT ends it once every row received is written.\n");
}

CollectorCommandLine UsageError(const QString& message)
{
    CollectorCommandLine result;
    result.What = CollectorCommandLine::Outcome::Exit;
    result.ExitStatus = 2;
    result.Error = ProgramName + QStringLiteral(": ") + message + QStringLiteral("\nTry '") + ProgramName +
                   QStringLiteral(" --help'.\n");
    return result;
}

} // namespace

CollectorCommandLine ParseCollectorCommandLine(const QStringList& arguments, const QString& hostName)
{
    CollectorCommandLine result;
    MqttOverrides broker;
    struct
    {
        QString Listen;
        QString Certificate;
        QString Key;
        QString Passwords;
    } http;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString name = arguments[i];
        std::optional<QString> inlineValue;
        if (const qsizetype eq = name.indexOf(u'='); name.startsWith(QStringLiteral("--")) && eq >= 0) {
            inlineValue = name.mid(eq + 1);
            name.truncate(eq);
        }
        if (name == QStringLiteral("--help") || name == QStringLiteral("-h") || name == QStringLiteral("--version") ||
            name == QStringLiteral("-v")) {
            if (inlineValue)
                return UsageError(name + QStringLiteral(" takes no value"));
            CollectorCommandLine done;
            done.What = CollectorCommandLine::Outcome::Exit;
            done.Output = name.contains(u'h') && !name.contains(QStringLiteral("version"))
                              ? Usage()
                              : ProgramName + u' ' + QStringLiteral(POURVEX_VERSION) + u'\n';
            return done;
        }
        if (name == QStringLiteral("--database-password"))
            return UsageError(QStringLiteral("--database-password is not taken: a command line is seen by every "
                                             "user; use --database-password-file FILE"));
        if (name == QStringLiteral("--mqtt-password"))
            return UsageError(QString::fromLatin1(MqttPasswordRefused));
        // The logger's MQTT options but --machine-id and --mqtt-confirm: the collector takes every
        // machine, and confirms rather than waits for confirmations.
        std::optional<QString>* mqtt = nullptr;
        if (const auto field = MqttOverrideOf(name); field && field != &MqttOverrides::MachineId &&
                                                     field != &MqttOverrides::Confirm)
            mqtt = &(broker.*field);
        QString* own = name == QStringLiteral("--output-dir") ? &result.OutputDirectory
                       : name == QStringLiteral("--http") ? &http.Listen
                       : name == QStringLiteral("--http-cert") ? &http.Certificate
                       : name == QStringLiteral("--http-key") ? &http.Key
                       : name == QStringLiteral("--http-password-file") ? &http.Passwords
                       : name == QStringLiteral("--client-id") ? &result.ClientId
                       : name == QStringLiteral("--database") ? &result.DatabaseUrl
                       : name == QStringLiteral("--database-password-file") ? &result.DatabasePasswordFile
                                                                : nullptr;
        if (!mqtt && !own)
            return UsageError(QStringLiteral("unknown option '%1'").arg(name));
        std::optional<QString> value = inlineValue;
        if (!value && i + 1 < arguments.size())
            value = arguments[++i];
        if (!value || value->isEmpty())
            return UsageError(name + QStringLiteral(" needs a value"));
        if (mqtt)
            *mqtt = value;
        else
            *own = *value;
    }
    result.Broker = WithOverrides(MqttSettings{}, broker);
    if (result.Broker.BrokerUrl.isEmpty())
        return UsageError(QStringLiteral("--mqtt URL is needed"));
    if (result.OutputDirectory.isEmpty())
        return UsageError(QStringLiteral("--output-dir DIR is needed"));
    if (!http.Listen.isEmpty()) {
        QString why;
        result.Dashboard = DashboardOptions::Make(http.Listen, http.Certificate, http.Key, http.Passwords, why);
        if (!result.Dashboard)
            return UsageError(why);
    } else if (!http.Certificate.isEmpty() || !http.Key.isEmpty() || !http.Passwords.isEmpty()) {
        return UsageError(QStringLiteral("--http-cert, --http-key and --http-password-file go with --http"));
    }
    if (result.ClientId.isEmpty())
        result.ClientId = QStringLiteral("pourvex-collect-") + DefaultMachineId(hostName, QString());
    return result;
}
