#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <libpq-fe.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "tests/support/ChildProcess.h"
#include "tests/support/Loopback.h"

// A PostgreSQL server of the test's own: a cluster made with initdb in a temporary directory,
// listening on a free port of 127.0.0.1 (and a socket in that directory), nothing beyond the
// loopback. The postmaster is the test's child and dies with it, even when the test is killed; it
// can be stopped and started again on the same port with its data. initdb refuses to run as root,
// so a test run by root runs the server as the user "postgres".
//
// The superuser "postgres" logs in without a password over TCP; every other user needs a
// scram-sha-256 password.
class PostgresServer
{
public:
    struct Setup
    {
        // Where the cluster's temporary directory goes; empty: the system's temporary directory.
        // Run by root, the server must be able to reach it as the user "postgres".
        QString Parent;
        // Every commit brought to the disk, as a plant's server does; a test's server skips the
        // syncs (fsync=off), which it does not need and which would only slow it down.
        bool Durable = false;
        // Further server settings, "name=value" each.
        QStringList Settings;
    };

    PostgresServer() : PostgresServer(Setup{}) {}
    explicit PostgresServer(Setup setup)
        : Opts(std::move(setup)),
          Dir(Opts.Parent.isEmpty() ? QDir::tempPath() + QStringLiteral("/postgres-XXXXXX")
                                    : QDir(Opts.Parent).filePath(QStringLiteral("postgres-XXXXXX"))),
          Port(Loopback::FreePort())
    {
        for (const QString& version :
             QDir(QStringLiteral("/usr/lib/postgresql"))
                 .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed)) {
            const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(version);
            if (QFile::exists(bin + QStringLiteral("/postgres"))) {
                BinDir = bin;
                break;
            }
        }
    }
    ~PostgresServer() { Stop(); }

    // Why no server can be had here (its programs are missing, or root finds no user "postgres"), or
    // none: a test skips then, since a server that cannot start for any other reason is a failure.
    std::optional<QString> Unavailable() const
    {
        if (BinDir.isEmpty())
            return QStringLiteral("PostgreSQL's server programs are not installed (Debian: postgresql)");
        if (geteuid() == 0 && !getpwnam("postgres"))
            return QStringLiteral("running as root, and no user \"postgres\" to run the server as");
        return std::nullopt;
    }

    int PortNumber() const { return Port; }
    // A directory of the test's own beside the cluster.
    QString FilePath(const QString& name) const { return Dir.filePath(name); }
    QString Url(const QString& database, const QString& user = QStringLiteral("postgres")) const
    {
        return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(user).arg(Port).arg(database);
    }

    // Makes the cluster the first time, starts the server and waits until it takes connections; why
    // it could not, or none.
    std::optional<QString> Start()
    {
        if (std::optional<QString> why = Unavailable())
            return why;
        if (!Dir.isValid())
            return QStringLiteral("no temporary directory");
        if (!Initialised) {
            if (std::optional<QString> why = Initialise())
                return why;
            Initialised = true;
        }
        QStringList arguments{"-D", DataDir(), "-p", QString::number(Port), "-k", Dir.path(), "-c",
                              "listen_addresses=127.0.0.1", "-c", "logging_collector=on", "-c",
                              "log_directory=" + Dir.filePath(QStringLiteral("log"))};
        if (!Opts.Durable)
            arguments << "-c" << "fsync=off";
        for (const QString& setting : Opts.Settings)
            arguments << "-c" << setting;
        Process = ServerProgram(QStringLiteral("postgres"), arguments);
        const QByteArray ping =
            "host=127.0.0.1 port=" + QByteArray::number(Port) + " user=postgres dbname=postgres";
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            if (PQping(ping.constData()) == PQPING_OK)
                return std::nullopt;
            if (!Process->Running())
                return QStringLiteral("the server ended at its start (see %1)").arg(Dir.filePath("log"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return QStringLiteral("the server took no connections within a minute");
    }

    // The postmaster's process id while it runs, or 0; every other process of the server is its child.
    pid_t ServerPid() const
    {
        if (!Process)
            return 0;
        QFile pidFile(QDir(DataDir()).filePath(QStringLiteral("postmaster.pid")));
        if (!pidFile.open(QIODevice::ReadOnly))
            return 0;
        const pid_t pid = pid_t(pidFile.readLine().trimmed().toInt());
        return pid > 0 ? pid : 0;
    }

    // Ends the server as "pg_ctl stop -m fast" does (SIGINT): its clients are cut off, its data kept.
    void Stop()
    {
        if (!Process)
            return;
        if (const pid_t pid = ServerPid())
            kill(pid, SIGINT);
        Process->Wait(30000);
        Process.reset(); // kills it, if it had not ended
    }

    // Runs SQL as the superuser in a database; the rows as texts (a null as "NULL"), the error in
    // error.
    std::vector<QStringList> Query(const QString& database, const QString& sql,
                                   QString* error = nullptr) const
    {
        std::vector<QStringList> rows;
        const QByteArray conninfo = "host=127.0.0.1 port=" + QByteArray::number(Port) +
                                    " user=postgres client_encoding=UTF8 dbname=" + database.toUtf8();
        PGconn* connection = PQconnectdb(conninfo.constData());
        PQsetNoticeProcessor(
            connection, [](void*, const char*) {}, nullptr);
        PGresult* result =
            PQstatus(connection) == CONNECTION_OK ? PQexec(connection, sql.toUtf8().constData()) : nullptr;
        const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
        if (status == PGRES_TUPLES_OK) {
            for (int row = 0; row < PQntuples(result); ++row) {
                QStringList values;
                for (int column = 0; column < PQnfields(result); ++column)
                    values << (PQgetisnull(result, row, column)
                                   ? QStringLiteral("NULL")
                                   : QString::fromUtf8(PQgetvalue(result, row, column)));
                rows.push_back(values);
            }
        }
        if (error)
            *error =
                status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK
                    ? QString()
                    : QString::fromUtf8(result ? PQresultErrorMessage(result) : PQerrorMessage(connection));
        PQclear(result);
        PQfinish(connection);
        return rows;
    }
    // Runs SQL as the superuser; the error, or an empty text.
    QString Run(const QString& database, const QString& sql) const
    {
        QString error;
        Query(database, sql, &error);
        return error;
    }

private:
    QString DataDir() const { return Dir.filePath(QStringLiteral("data")); }

    // A server program, as the user "postgres" when the test runs as root.
    std::unique_ptr<ChildProcess> ServerProgram(const QString& program, const QStringList& arguments) const
    {
        const QString path = BinDir + u'/' + program;
        if (geteuid() != 0)
            return std::make_unique<ChildProcess>(path, arguments);
        // setpriv sets the parent-death signal again after changing the user, which clears it.
        return std::make_unique<ChildProcess>(
            QStringLiteral("setpriv"), QStringList{"--reuid=postgres", "--regid=postgres", "--init-groups",
                                                   "--pdeathsig=SIGKILL", "--", path} +
                                           arguments);
    }

    std::optional<QString> Initialise()
    {
        if (geteuid() == 0) {
            const passwd* user = getpwnam("postgres");
            if (chown(Dir.path().toLocal8Bit().constData(), user->pw_uid, user->pw_gid) != 0)
                return QStringLiteral("cannot give the temporary directory to the user \"postgres\"");
        }
        std::unique_ptr<ChildProcess> initdb =
            ServerProgram(QStringLiteral("initdb"), {"-D", DataDir(), "-U", "postgres", "--auth=trust", "-E",
                                                     "UTF8", "--locale=C.UTF-8", "--no-sync"});
        const std::optional<int> status = initdb->Wait(120000);
        if (status != 0)
            return QStringLiteral("initdb failed (%1)")
                .arg(status ? QString::number(*status) : QStringLiteral("hung"));
        QFile hba(QDir(DataDir()).filePath(QStringLiteral("pg_hba.conf")));
        if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QStringLiteral("cannot write pg_hba.conf");
        hba.write("local all all trust\n"
                  "host all postgres 127.0.0.1/32 trust\n"
                  "host all all 127.0.0.1/32 scram-sha-256\n");
        return std::nullopt;
    }

    const Setup Opts;
    QTemporaryDir Dir;
    QString BinDir;
    const int Port;
    bool Initialised = false;
    std::unique_ptr<ChildProcess> Process;
};
