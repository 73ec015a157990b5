#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

struct pg_conn;

// One connection to a PostgreSQL server over libpq, and the few calls the collector makes on it.
// Every call reports an error as a text (the server's or libpq's message) and never throws.
class PgConnection
{
public:
    using Parameters = std::vector<std::pair<QByteArray, QByteArray>>; // keyword, value

    // Connects with the given conninfo keywords in order, a later one overriding an earlier one; the
    // "dbname" value may be a whole URL or conninfo string, which is read in its place. None, with
    // why set, when the server cannot be reached or refuses.
    static std::unique_ptr<PgConnection> Open(const Parameters& parameters, QString& why);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // The connection has broken (the server went away); it cannot be used again.
    bool Lost() const;

    // Runs SQL text without parameters (statements of the program's own, never values).
    std::optional<QString> Run(const char* sql);
    // Runs a query whose first column of its first row is an integer.
    std::optional<QString> RunForNumber(const char* sql, int64_t& value);
    std::optional<QString> Prepare(const char* name, const char* sql);
    // Runs a prepared statement with its parameters as text; changed: the rows it inserted.
    std::optional<QString> RunPrepared(const char* name, const std::vector<QByteArray>& parameters,
                                       uint64_t& changed);

private:
    explicit PgConnection(pg_conn* connection) : Connection(connection) {}
    QString ConnectionError() const;

    pg_conn* const Connection;
};
