#include "collect/PgConnection.h"

#include <libpq-fe.h>

namespace {

struct ResultClear
{
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultClear>;

// The result's error, or none when the statement ran.
std::optional<QString> Problem(const Result& result, const QString& connectionError)
{
    if (!result)
        return connectionError;
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return std::nullopt;
    const QString text = QString::fromUtf8(PQresultErrorMessage(result.get())).simplified();
    return text.isEmpty() ? connectionError : text;
}

// The server's notices ("relation ... already exists, skipping" when the schema is checked) tell
// nothing the caller acts on; libpq would print them on standard error.
void IgnoreNotice(void*, const char*) {}

} // namespace

std::unique_ptr<PgConnection> PgConnection::Open(const Parameters& parameters, QString& why)
{
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    for (const auto& [keyword, value] : parameters) {
        keywords.push_back(keyword.constData());
        values.push_back(value.constData());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* connection = PQconnectdbParams(keywords.data(), values.data(), 1);
    if (!connection) {
        why = QStringLiteral("out of memory");
        return nullptr;
    }
    std::unique_ptr<PgConnection> opened(new PgConnection(connection));
    PQsetNoticeProcessor(connection, IgnoreNotice, nullptr);
    if (PQstatus(connection) != CONNECTION_OK) {
        why = opened->ConnectionError();
        return nullptr;
    }
    return opened;
}

PgConnection::~PgConnection()
{
    PQfinish(Connection);
}

bool PgConnection::Lost() const
{
    return PQstatus(Connection) == CONNECTION_BAD;
}

QString PgConnection::ConnectionError() const
{
    // libpq's messages may span lines ("server closed the connection unexpectedly\n\tThis
    // probably means..."): one line reads better in a log.
    return QString::fromUtf8(PQerrorMessage(Connection)).simplified();
}

std::optional<QString> PgConnection::Run(const char* sql)
{
    return Problem(Result(PQexec(Connection, sql)), ConnectionError());
}

std::optional<QString> PgConnection::RunForNumber(const char* sql, int64_t& value)
{
    const Result result(PQexec(Connection, sql));
    if (std::optional<QString> problem = Problem(result, ConnectionError()))
        return problem;
    if (PQntuples(result.get()) < 1 || PQnfields(result.get()) < 1 || PQgetisnull(result.get(), 0, 0))
        return QStringLiteral("the query gave no number");
    bool ok = false;
    value = QByteArray(PQgetvalue(result.get(), 0, 0)).toLongLong(&ok);
    if (!ok)
        return QStringLiteral("the query gave no number");
    return std::nullopt;
}

std::optional<QString> PgConnection::Prepare(const char* name, const char* sql)
{
    return Problem(Result(PQprepare(Connection, name, sql, 0, nullptr)), ConnectionError());
}

std::optional<QString> PgConnection::RunPrepared(const char* name, const std::vector<QByteArray>& parameters,
                                                 uint64_t& changed)
{
    std::vector<const char*> values;
    for (const QByteArray& parameter : parameters)
        values.push_back(parameter.constData());
    const Result result(
        PQexecPrepared(Connection, name, int(values.size()), values.data(), nullptr, nullptr, 0));
    if (std::optional<QString> problem = Problem(result, ConnectionError()))
        return problem;
    changed = QByteArray(PQcmdTuples(result.get())).toULongLong();
    return std::nullopt;
}
