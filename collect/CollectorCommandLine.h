#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "collect/dashboard/DashboardOptions.h"
#include "publish/MqttSettings.h"

// The collector's command line:
//   --mqtt URL                 the broker (required)
//   --output-dir DIR           where each machine's directory of daily files goes (required)
//   --mqtt-prefix PREFIX       the topics' first levels (pourvex)
//   --mqtt-ca FILE             the certificates the broker's must chain to (mqtts)
//   --mqtt-user NAME           the user name
//   --mqtt-password-file FILE  the file whose first line is the password
//   --database URL             also into this PostgreSQL database (libpq URL, no password)
//   --database-password-file FILE  the libpq password file (else PGPASSFILE, ~/.pgpass)
//   --client-id ID             the id the broker keeps the collector's session under
//                              (pourvex-collect-<host>)
//   --http [ADDRESS:]PORT      serve the plant dashboard (see DashboardOptions::Make), with
//   --http-cert FILE, --http-key FILE, --http-password-file FILE
//   --help, --version
struct CollectorCommandLine
{
    enum class Outcome { Run, Exit };

    Outcome What = Outcome::Run;
    int ExitStatus = 0;
    QString Output; // for standard output
    QString Error;  // for standard error
    MqttSettings Broker;
    QString OutputDirectory;
    QString ClientId;
    QString DatabaseUrl;
    QString DatabasePasswordFile;
    std::optional<DashboardOptions> Dashboard; // with --http
};

// arguments: argv[0] first. hostName names the default client id.
CollectorCommandLine ParseCollectorCommandLine(const QStringList& arguments, const QString& hostName);
