#include "collect/DatabaseStore.h"

#include <array>

#include <libpq-fe.h>

#include <QDateTime>

#include "collect/DatabaseSchema.h"
#include "collect/PgConnection.h"
#include "collect/SqlArray.h"
#include "model/LogRow.h"
#include "model/StatusFields.h"

namespace {

constexpr const char* InsertRecords = "pourvex_insert_records";
constexpr const char* InsertFills = "pourvex_insert_fills";

// Each column comes as one array parameter and unnest makes the rows of them; the fields of row n
// are the n-th run of 21 in the last, flat array.
constexpr const char* InsertRecordsSql = R"sql(
INSERT INTO records (machine, run, seq, time, container, weight, tare, net_weight, weight_limit, action,
                     fill_status, duration, hold, fields)
SELECT r.machine, r.run, r.seq, r.time, r.container, r.weight, r.tare, r.net_weight, r.weight_limit,
       r.action, r.fill_status, r.duration, r.hold, ($14::bigint[])[(r.n - 1) * 21 + 1 : r.n * 21]
FROM unnest($1::text[], $2::text[], $3::bigint[], $4::timestamptz[], $5::bigint[], $6::integer[],
            $7::integer[], $8::bigint[], $9::integer[], $10::text[], $11::text[], $12::bigint[],
            $13::boolean[])
     WITH ORDINALITY AS r(machine, run, seq, time, container, weight, tare, net_weight, weight_limit,
                          action, fill_status, duration, hold, n)
ON CONFLICT DO NOTHING
)sql";

constexpr const char* InsertFillsSql = R"sql(
INSERT INTO fills (machine, run, container, start_time, end_time, kind, target, net_weight, deviation,
                   duration, settled, held, unfinished, result, batch)
SELECT * FROM unnest($1::text[], $2::text[], $3::bigint[], $4::timestamptz[], $5::timestamptz[],
                     $6::text[], $7::integer[], $8::bigint[], $9::bigint[], $10::bigint[], $11::boolean[],
                     $12::boolean[], $13::boolean[], $14::text[], $15::text[])
ON CONFLICT DO NOTHING
)sql";

// The instant of a record: its local time at the logger's offset, or in the collector's zone. The
// text keeps the milliseconds and the offset, which the server reads exactly.
QString RecordInstant(const DatabaseStore::Record& row)
{
    const LocalTime& local = row.Message.Time;
    const QDateTime time = row.UtcOffsetSeconds
                               ? QDateTime(local.Date, local.Time, Qt::OffsetFromUTC, *row.UtcOffsetSeconds)
                               : QDateTime(local.Date, local.Time);
    return RecordMessage::TimeText(time);
}

QString UtcInstant(qint64 msecsSinceEpoch)
{
    return RecordMessage::TimeText(QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC));
}

template <size_t N> std::vector<QByteArray> Texts(const std::array<SqlArray, N>& columns)
{
    std::vector<QByteArray> texts;
    for (const SqlArray& column : columns)
        texts.push_back(column.Text());
    return texts;
}

} // namespace

DatabaseStore::DatabaseStore(Options options) : Opts(std::move(options)) {}

DatabaseStore::~DatabaseStore() = default;

std::optional<QString> DatabaseStore::UrlProblem(const QString& url)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.toUtf8().constData(), &error);
    if (!options) {
        const QString why = error ? QString::fromUtf8(error).simplified() : QStringLiteral("out of memory");
        PQfreemem(error);
        return QStringLiteral("the database URL cannot be read: %1").arg(why);
    }
    bool password = false;
    for (const PQconninfoOption* option = options; option->keyword; ++option)
        password = password || (qstrcmp(option->keyword, "password") == 0 && option->val);
    PQconninfoFree(options);
    if (password)
        return QStringLiteral("the database URL carries a password: put the password in a password "
                              "file instead, which PGPASSFILE names");
    return std::nullopt;
}

std::optional<QString> DatabaseStore::Open()
{
    return Connect();
}

std::optional<QString> DatabaseStore::Connect()
{
    if (Database && !Database->Lost())
        return std::nullopt;
    Database.reset();
    if (std::optional<QString> problem = UrlProblem(Opts.Url))
        return problem;
    // Later keywords override what the URL says: our texts are always UTF-8.
    // A server that does not answer holds the collector up at most this long (the URL may say
    // otherwise, as it comes later).
    PgConnection::Parameters parameters{
        {"connect_timeout", "10"},
        {"dbname", Opts.Url.toUtf8()}, {"client_encoding", "UTF8"}, {"application_name", "pourvex-collect"}};
    if (!Opts.PasswordFile.isEmpty())
        parameters.emplace_back("passfile", Opts.PasswordFile.toUtf8());
    QString why;
    std::unique_ptr<PgConnection> database = PgConnection::Open(parameters, why);
    if (!database)
        return QStringLiteral("cannot connect to the database: %1").arg(why);
    if (std::optional<QString> problem = DatabaseSchema::Ensure(*database))
        return QStringLiteral("cannot use the database: %1").arg(*problem);
    for (const auto& [name, sql] :
         {std::pair{InsertRecords, InsertRecordsSql}, std::pair{InsertFills, InsertFillsSql}})
        if (std::optional<QString> problem = database->Prepare(name, sql))
            return QStringLiteral("cannot use the database: %1").arg(*problem);
    Database = std::move(database);
    return std::nullopt;
}

DatabaseStore::Outcome DatabaseStore::Insert(const char* statement, const std::vector<QByteArray>& parameters)
{
    if (std::optional<QString> problem = Connect())
        return {0, problem};
    Outcome outcome;
    if (std::optional<QString> problem = Database->RunPrepared(statement, parameters, outcome.Written)) {
        outcome.Error = QStringLiteral("cannot write to the database: %1").arg(*problem);
        outcome.Written = 0;
        if (Database->Lost())
            Database.reset();
    }
    return outcome;
}

DatabaseStore::Outcome DatabaseStore::Write(const std::vector<Record>& records)
{
    if (records.empty())
        return {};
    std::array<SqlArray, 14> columns;
    for (const Record& row : records) {
        const RecordMessage::ParsedRecord& message = row.Message;
        const StatusRecord& r = message.Record;
        const LogRow::Row texts = LogRow::Build(r, message.Hold, message.Time);
        columns[0].Add(row.Machine);
        columns[1].Add(message.Run);
        columns[2].Add(int64_t(message.Seq));
        columns[3].Add(RecordInstant(row));
        columns[4].Add(r.ContainerNumber);
        columns[5].Add(int64_t(r.Weight));
        columns[6].Add(int64_t(r.Tare));
        columns[7].Add(int64_t(r.Weight) - int64_t(r.Tare));
        columns[8].Add(int64_t(r.WeightLimit));
        columns[9].Add(texts[6]);  // ACTION
        columns[10].Add(texts[7]); // FILL STATUS
        columns[11].Add(r.Duration);
        columns[12].AddFlag(message.Hold);
        for (const int64_t value : StatusFields::Values(r))
            columns[13].Add(value);
    }
    return Insert(InsertRecords, Texts(columns));
}

DatabaseStore::Outcome DatabaseStore::WriteFills(const std::vector<FillRow>& fills)
{
    if (fills.empty())
        return {};
    std::array<SqlArray, 15> columns;
    for (const FillRow& row : fills) {
        const Fill& f = row.Fill;
        columns[0].Add(row.Machine);
        columns[1].Add(row.Run);
        columns[2].Add(f.ContainerNumber);
        columns[3].Add(UtcInstant(f.StartMsecs));
        columns[4].Add(UtcInstant(f.EndMsecs));
        columns[5].Add(Name(f.Kind).toString());
        columns[6].Add(int64_t(f.Target));
        columns[7].Add(f.NetWeight);
        columns[8].Add(f.Deviation);
        columns[9].Add(f.Duration);
        columns[10].AddFlag(f.Settled);
        columns[11].AddFlag(f.Held);
        columns[12].AddFlag(f.Unfinished);
        columns[13].AddOrNull(Name(f.Result).toString());
        columns[14].AddOrNull(row.Batch);
    }
    return Insert(InsertFills, Texts(columns));
}
