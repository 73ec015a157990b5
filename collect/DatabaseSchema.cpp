#include "collect/DatabaseSchema.h"

#include <array>
#include <cstdint>

#include "collect/PgConnection.h"

namespace DatabaseSchema {
namespace {

// The advisory lock every collector takes while it looks at the schema: "pourvex" in ASCII.
constexpr const char* LockSchema = "SELECT pg_advisory_xact_lock(31647747613812088)";

// The statements that bring the schema from version n - 1 to version n, at index n - 1.
//
// fields holds the record's 21 decoded fields in wire order as bigint[]: they are all integers
// (flags 0 and 1), so they stay numbers a query can compare and add without casts, fields[1]
// being the container number; text[] would need a cast on every use and jsonb would only add
// names the columns already give.
constexpr std::array<const char*, Version> Steps = {
    R"sql(
CREATE TABLE records (
    machine text NOT NULL,
    run text NOT NULL,
    seq bigint NOT NULL,
    time timestamptz NOT NULL,
    container bigint NOT NULL,
    weight integer NOT NULL,
    tare integer NOT NULL,
    net_weight bigint NOT NULL,
    weight_limit integer NOT NULL,
    action text NOT NULL,
    fill_status text NOT NULL,
    duration bigint NOT NULL,
    hold boolean NOT NULL,
    fields bigint[] NOT NULL CHECK (cardinality(fields) = 21),
    PRIMARY KEY (machine, run, seq)
);
CREATE INDEX records_machine_time ON records (machine, time);
CREATE TABLE fills (
    machine text NOT NULL,
    run text NOT NULL,
    container bigint NOT NULL,
    start_time timestamptz NOT NULL,
    end_time timestamptz NOT NULL,
    kind text NOT NULL,
    target integer NOT NULL,
    net_weight bigint NOT NULL,
    deviation bigint NOT NULL,
    duration bigint NOT NULL,
    settled boolean NOT NULL,
    held boolean NOT NULL,
    unfinished boolean NOT NULL,
    result text,
    batch text,
    PRIMARY KEY (machine, run, container, start_time)
);
CREATE INDEX fills_machine_start ON fills (machine, start_time);
CREATE INDEX fills_batch ON fills (batch);
)sql"};

std::optional<QString> InTransaction(PgConnection& database)
{
    if (std::optional<QString> problem = database.Run(LockSchema))
        return problem;
    if (std::optional<QString> problem =
            database.Run("CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)"))
        return problem;
    int64_t found = 0;
    if (std::optional<QString> problem =
            database.RunForNumber("SELECT coalesce(max(version), 0) FROM schema_version", found))
        return problem;
    if (found > Version)
        return QStringLiteral("the database's schema is version %1, newer than this program's %2: "
                              "update pourvex-collect")
            .arg(found)
            .arg(Version);
    if (found < 0)
        return QStringLiteral("the database's schema version %1 is none this program knows").arg(found);
    if (found == Version)
        return std::nullopt;
    for (int64_t step = found; step < Version; ++step)
        if (std::optional<QString> problem = database.Run(Steps[size_t(step)]))
            return problem;
    const QByteArray record =
        "DELETE FROM schema_version; INSERT INTO schema_version VALUES (" + QByteArray::number(Version) + ")";
    return database.Run(record.constData());
}

} // namespace

std::optional<QString> Ensure(PgConnection& database)
{
    if (std::optional<QString> problem = database.Run("BEGIN"))
        return problem;
    if (std::optional<QString> problem = InTransaction(database)) {
        database.Run("ROLLBACK");
        return problem;
    }
    return database.Run("COMMIT");
}

} // namespace DatabaseSchema
