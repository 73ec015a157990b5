#include "collect/DatabaseStore.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <thread>
#include <tuple>

#include <sys/stat.h>

#include <QDateTime>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include "collect/DatabaseSchema.h"
#include "model/LogRow.h"
#include "model/StatusFields.h"
#include "tests/persistence/QtPrinters.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/RecordText.h"

namespace {

DatabaseStore::Record Row(const QString& machine, const QString& run, uint64_t seq,
                          std::optional<int> offset = 3600)
{
    DatabaseStore::Record row;
    row.Machine = machine;
    row.Message.Run = run;
    row.Message.Seq = seq;
    row.Message.Time = LocalTime{QDate(2026, 12, 16), QTime(15, 4, 5, 123).addMSecs(int(seq))};
    row.Message.Record = ReadyRecord(int64_t(seq));
    row.UtcOffsetSeconds = offset;
    return row;
}

std::vector<DatabaseStore::Record> Rows(const QString& run, uint64_t first, uint64_t last)
{
    std::vector<DatabaseStore::Record> rows;
    for (uint64_t seq = first; seq <= last; ++seq)
        rows.push_back(Row(QStringLiteral("line-1"), run, seq));
    return rows;
}

qint64 InstantMsecs(const DatabaseStore::Record& row)
{
    const LocalTime& t = row.Message.Time;
    return (row.UtcOffsetSeconds ? QDateTime(t.Date, t.Time, Qt::OffsetFromUTC, *row.UtcOffsetSeconds)
                                 : QDateTime(t.Date, t.Time))
        .toMSecsSinceEpoch();
}

QString ArrayText(const StatusRecord& record)
{
    QStringList values;
    for (const int64_t value : StatusFields::Values(record))
        values << QString::number(value);
    return u'{' + values.join(u',') + u'}';
}

// The server is made once for all the tests (initdb takes a while); each test has a database of its
// own, named after it.
class DatabaseStoreTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Server = new PostgresServer;
        if (Server->Unavailable())
            return;
        StartProblem = Server->Start().value_or(QString());
    }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }

    void SetUp() override
    {
        if (const std::optional<QString> why = Server->Unavailable())
            GTEST_SKIP() << "no PostgreSQL server for the test: " << why->toStdString();
        ASSERT_EQ(StartProblem, QString());
        Database =
            QString::fromLatin1(testing::UnitTest::GetInstance()->current_test_info()->name()).toLower();
        ASSERT_EQ(Server->Run(QStringLiteral("postgres"),
                              QStringLiteral("DROP DATABASE IF EXISTS %1").arg(Database)),
                  QString());
        ASSERT_EQ(Server->Run(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(Database)),
                  QString());
    }

    DatabaseStore::Options Options() const { return {Server->Url(Database), {}}; }
    std::vector<QStringList> Query(const QString& sql) const
    {
        QString error;
        std::vector<QStringList> rows = Server->Query(Database, sql, &error);
        EXPECT_EQ(error, QString()) << sql.toStdString();
        return rows;
    }
    QString Count(const QString& table) const
    {
        const std::vector<QStringList> rows = Query(QStringLiteral("SELECT count(*) FROM ") + table);
        return rows.empty() ? QString() : rows[0][0];
    }
    // Every stored record, as texts, in key order.
    std::vector<QStringList> StoredRecords() const
    {
        return Query(QStringLiteral(
            "SELECT machine, run, seq, (extract(epoch FROM time) * 1000)::bigint, container, weight, tare, "
            "net_weight, weight_limit, action, fill_status, duration, hold, fields FROM records "
            "ORDER BY machine, run, seq"));
    }
    static QStringList Expected(const DatabaseStore::Record& row)
    {
        const StatusRecord& r = row.Message.Record;
        const LogRow::Row texts = LogRow::Build(r, row.Message.Hold, row.Message.Time);
        return {row.Machine,
                row.Message.Run,
                QString::number(row.Message.Seq),
                QString::number(InstantMsecs(row)),
                QString::number(r.ContainerNumber),
                QString::number(r.Weight),
                QString::number(r.Tare),
                QString::number(int64_t(r.Weight) - r.Tare),
                QString::number(r.WeightLimit),
                texts[6],
                texts[7],
                QString::number(r.Duration),
                row.Message.Hold ? QStringLiteral("t") : QStringLiteral("f"),
                ArrayText(r)};
    }

    static inline PostgresServer* Server = nullptr;
    static inline QString StartProblem;
    QString Database;
};

TEST_F(DatabaseStoreTest, SchemaIsMadeOnceAndFoundAgain)
{
    DatabaseStore first(Options());
    ASSERT_EQ(first.Open(), std::nullopt);
    DatabaseStore second(Options());
    ASSERT_EQ(second.Open(), std::nullopt);

    EXPECT_EQ(Query(QStringLiteral("SELECT version FROM schema_version")),
              (std::vector<QStringList>{{QString::number(DatabaseSchema::Version)}}));
    EXPECT_EQ(Query(QStringLiteral("SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1")),
              (std::vector<QStringList>{{"fills"}, {"records"}, {"schema_version"}}));
    // The second start wrote into the tables the first one made.
    EXPECT_EQ(second.Write(Rows("run-a", 1, 2)).Written, 2u);
    EXPECT_EQ(Count("records"), "2");
}

TEST_F(DatabaseStoreTest, CollectorsStartingTogetherMakeTheSchemaOnce)
{
    for (int round = 0; round < 5; ++round) {
        const QString database = Database + QString::number(round);
        ASSERT_EQ(Server->Run("postgres", "CREATE DATABASE " + database), QString());
        std::vector<std::optional<QString>> problems(4);
        std::vector<std::thread> collectors;
        for (std::optional<QString>& problem : problems)
            collectors.emplace_back([&problem, url = Server->Url(database)] {
                DatabaseStore store({url, {}});
                problem = store.Open();
            });
        for (std::thread& collector : collectors)
            collector.join();
        for (const std::optional<QString>& problem : problems)
            EXPECT_EQ(problem, std::nullopt) << "round " << round;
        EXPECT_EQ(Server->Query(database, "SELECT count(*) FROM schema_version"),
                  (std::vector<QStringList>{{"1"}}));
    }
}

TEST_F(DatabaseStoreTest, UnknownSchemaVersionIsRefused)
{
    ASSERT_EQ(DatabaseStore(Options()).Open(), std::nullopt);
    const struct
    {
        int Version;
        QString Told;
    } cases[] = {
        {DatabaseSchema::Version + 1, QStringLiteral("the database's schema is version %1, newer than this "
                                                     "program's %2: update pourvex-collect")
                                          .arg(DatabaseSchema::Version + 1)
                                          .arg(DatabaseSchema::Version)},
        {-1, QStringLiteral("the database's schema version -1 is none this program knows")},
    };
    for (const auto& c : cases) {
        Query(QStringLiteral("UPDATE schema_version SET version = %1").arg(c.Version));
        DatabaseStore store(Options());
        const std::optional<QString> problem = store.Open();
        EXPECT_EQ(problem, "cannot use the database: " + c.Told);
        const DatabaseStore::Outcome outcome = store.Write(Rows("run-a", 1, 1));
        EXPECT_EQ(outcome.Error, problem);
        EXPECT_EQ(Count("records"), "0");
        // Nor was the version touched.
        EXPECT_EQ(Query("SELECT version FROM schema_version"),
                  (std::vector<QStringList>{{QString::number(c.Version)}}));
    }
}

TEST_F(DatabaseStoreTest, RecordsReadBackExactly)
{
    std::vector<DatabaseStore::Record> rows;
    // Offsets east and west of UTC, a half hour, UTC itself and the collector's own zone.
    rows.push_back(Row("line-1", "run-a", 1, 3600));
    rows.push_back(Row("line-1", "run-a", 2, -5 * 3600 - 1800));
    rows.push_back(Row("line-1", "run-a", 3, 0));
    rows.push_back(Row("line-1", "run-a", 4, std::nullopt));
    // The extremes of every field, negatives and flags.
    DatabaseStore::Record extremes = Row("line-1", "run-b", std::numeric_limits<int64_t>::max(), 14 * 3600);
    StatusRecord& r = extremes.Message.Record;
    r.ContainerNumber = std::numeric_limits<int64_t>::min();
    r.Weight = std::numeric_limits<int32_t>::max();
    r.Tare = std::numeric_limits<int32_t>::min();
    r.WeightLimit = -1;
    r.FillStatus = 4;
    r.AutoFill = true;
    r.Weighing = true;
    r.Duration = std::numeric_limits<int64_t>::max();
    r.RawValue4 = -7;
    r.CalibrationWeight = std::numeric_limits<int32_t>::min();
    extremes.Message.Hold = true;
    extremes.Message.Time = LocalTime{QDate(2027, 3, 28), QTime(2, 30, 0, 999)};
    rows.push_back(extremes);
    // Machine ids with what an array literal or SQL would read otherwise.
    for (const QString& machine :
         {QStringLiteral("line \"2\""), QStringLiteral("a\\b,{c}"), QStringLiteral("NULL"),
          QStringLiteral("o'brien; DROP TABLE records"), QStringLiteral("Füllung-ß")}) {
        rows.push_back(Row(machine, "run-c", 9, 3600));
        rows.back().Message.Record.FillStatus = 3;
        rows.back().Message.Record.ManualFill = true;
    }

    const DatabaseStore::Outcome outcome = DatabaseStore(Options()).Write(rows);
    ASSERT_EQ(outcome.Error, std::nullopt);
    EXPECT_EQ(outcome.Written, rows.size());

    std::vector<QStringList> expected;
    for (const DatabaseStore::Record& row : rows)
        expected.push_back(Expected(row));
    std::sort(expected.begin(), expected.end(), [](const QStringList& a, const QStringList& b) {
        return std::tuple(a[0].toUtf8(), a[1].toUtf8(), a[2].toULongLong()) <
               std::tuple(b[0].toUtf8(), b[1].toUtf8(), b[2].toULongLong());
    });
    EXPECT_EQ(StoredRecords(), expected);
    // The instant with its zone: 15:04:05.124 at +01:00 is 14:04:05.124 UTC.
    EXPECT_EQ(Query("SELECT to_char(time AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.MS') FROM records "
                    "WHERE machine = 'line-1' AND seq = 1"),
              (std::vector<QStringList>{{"2026-12-16 14:04:05.124"}}));
}

// Each field the table gives a column of its own is in that column and at its position in fields.
TEST_F(DatabaseStoreTest, FieldsWithAColumnOfTheirOwnAreInIt)
{
    DatabaseStore::Record row = Row("line-1", "run-a", 1);
    StatusRecord& r = row.Message.Record;
    for (const StatusFields::Field& field : StatusFields::Table)
        field.StoreIn(r, field.Kind() == StatusFields::FieldKind::Flag ? 1 : -(100 * field.Position + 3));
    ASSERT_EQ(DatabaseStore(Options()).Write({row}).Error, std::nullopt);

    QSet<QString> columns;
    for (const StatusFields::Field& field : StatusFields::Table) {
        if (field.Column.empty())
            continue;
        const QString column = QString::fromLatin1(field.Column.data(), qsizetype(field.Column.size()));
        columns << column;
        const QString value = QString::number(field.ValueIn(r));
        EXPECT_EQ(Query(QStringLiteral("SELECT %1, fields[%2] FROM records").arg(column).arg(field.Position + 1)),
                  (std::vector<QStringList>{{value, value}}))
            << field.Name;
    }
    EXPECT_EQ(columns, (QSet<QString>{"container", "weight", "tare", "weight_limit", "duration"}));
}

TEST_F(DatabaseStoreTest, SameBatchTwiceWritesNothingTwice)
{
    DatabaseStore store(Options());
    const std::vector<DatabaseStore::Record> batch = Rows("run-a", 1, 50);
    EXPECT_EQ(store.Write(batch).Written, 50u);
    const DatabaseStore::Outcome again = store.Write(batch);
    EXPECT_EQ(again.Error, std::nullopt);
    EXPECT_EQ(again.Written, 0u);
    EXPECT_EQ(Count("records"), "50");
}

TEST_F(DatabaseStoreTest, BatchWithConflictingRowsWritesOnlyTheNewOnes)
{
    DatabaseStore store(Options());
    ASSERT_EQ(store.Write(Rows("run-a", 1, 3)).Written, 3u);
    const std::vector<QStringList> before = StoredRecords();

    // seq 2 and 3 come again (one of them changed on the way), 4 and 5 are new, 5 twice in the batch.
    std::vector<DatabaseStore::Record> batch = Rows("run-a", 2, 5);
    batch[0].Message.Record.Weight = 999;
    batch.push_back(batch.back());
    const DatabaseStore::Outcome outcome = store.Write(batch);
    ASSERT_EQ(outcome.Error, std::nullopt);
    EXPECT_EQ(outcome.Written, 2u);

    std::vector<QStringList> expected = before;
    expected.push_back(Expected(batch[2]));
    expected.push_back(Expected(batch[3]));
    EXPECT_EQ(StoredRecords(), expected);
}

TEST_F(DatabaseStoreTest, ServerRestartBetweenWritesLosesNothing)
{
    DatabaseStore store(Options());
    ASSERT_EQ(store.Write(Rows("run-a", 1, 10)).Written, 10u);

    Server->Stop();
    const std::vector<DatabaseStore::Record> later = Rows("run-a", 11, 20);
    // The connection is found broken, then no new one can be made.
    const DatabaseStore::Outcome broken = store.Write(later);
    ASSERT_TRUE(broken.Error);
    EXPECT_TRUE(broken.Error->startsWith("cannot write to the database: ")) << broken.Error->toStdString();
    EXPECT_EQ(broken.Written, 0u);
    const DatabaseStore::Outcome refused = store.Write(later);
    ASSERT_TRUE(refused.Error);
    EXPECT_TRUE(refused.Error->startsWith("cannot connect to the database: "))
        << refused.Error->toStdString();

    ASSERT_EQ(Server->Start(), std::nullopt);
    const DatabaseStore::Outcome written = store.Write(later);
    EXPECT_EQ(written.Error, std::nullopt);
    EXPECT_EQ(written.Written, 10u);
    std::vector<QStringList> expected;
    for (const DatabaseStore::Record& row : Rows("run-a", 1, 20))
        expected.push_back(Expected(row));
    EXPECT_EQ(StoredRecords(), expected);
}

TEST_F(DatabaseStoreTest, PasswordFileLetsAUserWithAPasswordIn)
{
    ASSERT_EQ(Server->Run(Database, "CREATE ROLE loader LOGIN PASSWORD 'pw:secret'"), QString());
    ASSERT_EQ(Server->Run(Database, "ALTER DATABASE " + Database + " OWNER TO loader"), QString());
    const QString passFile = Server->FilePath("pgpass");
    {
        QFile file(passFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("127.0.0.1:" + QByteArray::number(Server->PortNumber()) + ":" + Database.toUtf8() +
                   ":loader:pw\\:secret\n");
    }
    ASSERT_EQ(chmod(passFile.toLocal8Bit().constData(), 0600), 0); // libpq ignores a file others can read
    const QString url = Server->Url(Database, "loader");
    const QString conninfo = QStringLiteral("host=127.0.0.1 port=%1 user=loader dbname=%2 passfile='%3'")
                                 .arg(Server->PortNumber())
                                 .arg(Database, passFile);
    // No password file anywhere: refused.
    setenv("PGPASSFILE", Server->FilePath("missing").toLocal8Bit().constData(), 1);
    const std::optional<QString> refused = DatabaseStore({url, {}}).Open();
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->contains("password")) << refused->toStdString();

    struct Case
    {
        const char* Name;
        DatabaseStore::Options Options;
        QString Environment;
    };
    const Case cases[] = {
        {"option", {url, passFile}, Server->FilePath("missing")},
        {"PGPASSFILE", {url, {}}, passFile},
        {"passfile= in the conninfo", {conninfo, {}}, Server->FilePath("missing")},
    };
    uint64_t seq = 0;
    for (const Case& c : cases) {
        setenv("PGPASSFILE", c.Environment.toLocal8Bit().constData(), 1);
        DatabaseStore store(c.Options);
        EXPECT_EQ(store.Open(), std::nullopt) << c.Name;
        ++seq;
        EXPECT_EQ(store.Write(Rows("run-a", seq, seq)).Written, 1u) << c.Name;
    }
    unsetenv("PGPASSFILE");
    EXPECT_EQ(Count("records"), "3");
    EXPECT_EQ(Query("SELECT tableowner FROM pg_tables WHERE tablename = 'records'"),
              (std::vector<QStringList>{{"loader"}}));
}

TEST_F(DatabaseStoreTest, FillsReadBackExactlyAndOnce)
{
    const qint64 start = QDateTime(QDate(2026, 12, 16), QTime(6, 0, 0, 250), Qt::UTC).toMSecsSinceEpoch();
    std::vector<DatabaseStore::FillRow> fills;
    Fill automatic{7, start, start + 4500, FillKind::Auto, 2000,  2003,
                   3, 4500,  true,         false,          false, FillResult::In};
    fills.push_back({"line-1", "run-a", automatic, "lot 42"});
    Fill aborted{8,     start + 9000, start + 9800, FillKind::AutoAborted, 2000, 1200, -800, 800,
                 false, true,         false,        FillResult::Under};
    fills.push_back({"line-1", "run-a", aborted, "lot 42"});
    Fill unfinished{std::numeric_limits<int64_t>::max(),
                    start + 20000,
                    start + 21000,
                    FillKind::Manual,
                    std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int64_t>::min(),
                    -1,
                    0,
                    false,
                    false,
                    true,
                    FillResult::None};
    fills.push_back({"line \"2\"", "run-b", unfinished, {}});

    DatabaseStore store(Options());
    const DatabaseStore::Outcome outcome = store.WriteFills(fills);
    ASSERT_EQ(outcome.Error, std::nullopt);
    EXPECT_EQ(outcome.Written, 3u);
    EXPECT_EQ(store.WriteFills(fills).Written, 0u);

    const auto ms = [](qint64 msecs) { return QString::number(msecs); };
    EXPECT_EQ(
        Query("SELECT machine, run, container, (extract(epoch FROM start_time) * 1000)::bigint, "
              "(extract(epoch FROM end_time) * 1000)::bigint, kind, target, net_weight, deviation, duration, "
              "settled, held, unfinished, result, batch FROM fills ORDER BY start_time"),
        (std::vector<QStringList>{{"line-1", "run-a", "7", ms(start), ms(start + 4500), "Auto fill", "2000",
                                   "2003", "3", "4500", "t", "f", "f", "In", "lot 42"},
                                  {"line-1", "run-a", "8", ms(start + 9000), ms(start + 9800),
                                   "Auto fill aborted", "2000", "1200", "-800", "800", "f", "t", "f", "Under",
                                   "lot 42"},
                                  {"line \"2\"", "run-b", "9223372036854775807", ms(start + 20000),
                                   ms(start + 21000), "Manual fill", "-2147483648", "-9223372036854775808",
                                   "-1", "0", "f", "f", "t", "NULL", "NULL"}}));
}

TEST(DatabaseStoreUrl, PasswordInTheUrlIsRefused)
{
    const struct
    {
        const char* Url;
        bool Refused;
    } cases[] = {
        {"postgresql://collector:secret@127.0.0.1:5432/plant", true},
        {"postgresql://collector@127.0.0.1:5432/plant?password=secret", true},
        {"host=127.0.0.1 user=collector password=secret dbname=plant", true},
        {"host=127.0.0.1 user=collector password='' dbname=plant", true},
        {"postgresql://collector@127.0.0.1:5432/plant", false},
        {"postgresql://collector@127.0.0.1/plant?passfile=/etc/pourvex/pgpass", false},
        {"host=127.0.0.1 port=5432 user=collector dbname=plant", false},
    };
    for (const auto& c : cases) {
        const std::optional<QString> problem = DatabaseStore::UrlProblem(c.Url);
        EXPECT_EQ(bool(problem), c.Refused) << c.Url;
        if (c.Refused && problem) {
            EXPECT_TRUE(problem->contains("carries a password")) << problem->toStdString();
            // Nothing is tried with it: the password would be sent.
            DatabaseStore store({c.Url, {}});
            EXPECT_EQ(store.Open(), problem);
            EXPECT_EQ(store.Write({Row("line-1", "run-a", 1)}).Error, problem);
        }
    }
}

TEST(DatabaseStoreUrl, UnreadableUrlIsTold)
{
    for (const char* url : {"postgresql://[::1", "host=127.0.0.1 nonsense=1", "host='unterminated"}) {
        const std::optional<QString> problem = DatabaseStore::UrlProblem(url);
        ASSERT_TRUE(problem) << url;
        EXPECT_TRUE(problem->startsWith("the database URL cannot be read: ")) << problem->toStdString();
    }
}

} // namespace
