#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "model/Fill.h"
#include "publish/RecordMessage.h"

class PgConnection;

// The records and fills of many machines as rows of a PostgreSQL database (see DatabaseSchema).
// Each call writes its rows in one statement, so in one transaction, and a row written already
// (its key seen) is passed over: a batch sent again writes nothing twice. Errors come back as
// values. A connection that broke is dropped and made anew on the next call, so a caller that
// keeps the rows of a failed call and gives them again loses nothing. Blocking: the caller gives it
// a thread of its own.
class DatabaseStore
{
public:
    struct Options
    {
        // postgresql://user@host:port/database or "host=... user=... dbname=...", without a
        // password: a URL is seen in process lists and logs.
        QString Url;
        // A libpq password file (host:port:database:user:password lines, mode 0600); empty: the
        // file PGPASSFILE names, or ~/.pgpass, as libpq finds it.
        QString PasswordFile;
    };

    struct Record
    {
        QString Machine;
        RecordMessage::ParsedRecord Message;
        // The logger's offset from UTC at the record's local time; none: the local time is read in
        // the collector's own time zone.
        std::optional<int> UtcOffsetSeconds;
    };

    struct FillRow
    {
        QString Machine;
        QString Run;
        ::Fill Fill;   // StartMsecs and EndMsecs in milliseconds since 1970-01-01 00:00 UTC
        QString Batch; // empty: the fill belongs to no batch
    };

    struct Outcome
    {
        uint64_t Written = 0;         // rows new to the database
        std::optional<QString> Error; // nothing was written
    };

    explicit DatabaseStore(Options options);
    ~DatabaseStore();

    // Why the URL cannot be used (it cannot be read, or it carries a password), or none.
    static std::optional<QString> UrlProblem(const QString& url);

    // Connects and makes or checks the schema; the error, or none. The writes connect by themselves
    // when they are not.
    std::optional<QString> Open();
    Outcome Write(const std::vector<Record>& records);
    Outcome WriteFills(const std::vector<FillRow>& fills);

private:
    std::optional<QString> Connect();
    Outcome Insert(const char* statement, const std::vector<QByteArray>& parameters);

    const Options Opts;
    std::unique_ptr<PgConnection> Database;
};
