#include <QDateTime>
#include <QTest>

#include "e2e/PlantFixture.h"
#include "support/PostgresServer.h"
#include "support/SmallFileSystem.h"

// The plant through what goes wrong in the field, each logger waiting for the collector's
// confirmation before a record leaves its queue: the collector killed with its disk full and
// without, loggers stopped and killed while records wait to be confirmed, the broker restarted with
// its store and without. Once all is up again, the collector holds each logger's own rows, each
// once, in the logger's order, in its files and in the database.
class TestPlantRecovery : public QObject, protected PlantFixture
{
    Q_OBJECT

    // The rows of a machine in the database as its log writes them, each run in the order it
    // began, each in the order of its seqs.
    static QByteArrayList DatabaseRows(const PostgresServer& database, const QString& machine, QString& error)
    {
        const std::vector<QStringList> rows = database.Query(
            QStringLiteral("plant"),
            QStringLiteral("SELECT (extract(epoch FROM time) * 1000)::bigint, container, weight, net_weight, tare, "
                           "weight_limit, action, fill_status, duration, hold::text FROM records "
                           "WHERE machine = '%1' ORDER BY min(time) OVER (PARTITION BY run), run, seq")
                .arg(machine),
            &error);
        QByteArrayList result;
        for (QStringList row : rows) {
            row[0] = QDateTime::fromMSecsSinceEpoch(row[0].toLongLong()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
            result << row.join(u',').toLatin1();
        }
        return result;
    }

private Q_SLOTS:
    void init() { SetUp(); }
    void cleanup() { TearDown(); }

    void CollectsEveryRowOverItsKillWithTheDiskFullOrNot()
    {
        SmallFileSystem disk(Collected(), 32);
        if (!disk.IsMounted())
            QSKIP("mounting a small file system takes root");
        QVERIFY2(StartCollector(), AllErrors().constData());
        QVERIFY2(StartLines(Confirm::Collector), AllErrors().constData());
        QTest::qWait(RunWhile);

        // Killed while it writes: what it had taken and not yet written is gone with it.
        KillCollector();
        QTest::qWait(RunWhile);
        QVERIFY2(StartCollector(), AllErrors().constData());
        QTest::qWait(RunWhile);

        // Killed while its disk is full and it holds every row since in memory.
        QVERIFY(disk.Fill());
        QVERIFY2(Collector->Told("cannot be written, they wait"), Collector->Errors.constData());
        QTest::qWait(RunWhile);
        KillCollector();
        QVERIFY(disk.Free());
        QVERIFY2(StartCollector(), AllErrors().constData());
        QTest::qWait(RunWhile);

        StopAllAndCompare();
    }

    // Killed between the two writes of a block: its rows in their file, their seqs not in
    // .collected, only the block's intent (the last line that starts with "+ "). The loggers send
    // again what was not confirmed; the rows that are in the files are passed over.
    void CollectsEveryRowOnceOverItsKillBetweenTheTwoWritesOfABlock()
    {
        QVERIFY2(StartCollector(), AllErrors().constData());
        QVERIFY2(StartLines(Confirm::Collector), AllErrors().constData());
        QTest::qWait(RunWhile);
        KillCollector();
        for (const Line& line : Lines) {
            QFile seen(Collected() + u'/' + line.Id + QStringLiteral("/.collected"));
            QVERIFY(seen.open(QIODevice::ReadWrite));
            const QByteArray text = seen.readAll();
            const qsizetype intent = text.lastIndexOf("\n+ ") + 1;
            QVERIFY2(text.mid(intent).startsWith("+ ") && text.indexOf('\n', intent) > 0, text.right(400).constData());
            QVERIFY(seen.resize(text.indexOf('\n', intent) + 1));
        }
        QVERIFY2(StartCollector(), AllErrors().constData());
        QTest::qWait(RunWhile);

        StopAllAndCompare();
    }

    void CollectsEveryRowOverALoggersRestart()
    {
        QVERIFY2(StartCollector(), AllErrors().constData());
        QVERIFY2(StartLines(Confirm::Collector), AllErrors().constData());
        QTest::qWait(RunWhile);

        // The collector away: the broker keeps the records for it, and the loggers keep them in
        // their queues, unconfirmed. Then one logger is stopped as a service is, one killed, and
        // both started again.
        QCOMPARE(Collector->Terminate(), 0);
        QTest::qWait(RunWhile);
        Line& stopped = Lines[0];
        Line& killed = Lines[1];
        QCOMPARE(stopped.Logger->Terminate(), 0);
        killed.Logger->Process.kill();
        QVERIFY(killed.Logger->Process.waitForFinished(Wait));
        StartLogger(stopped);
        StartLogger(killed);
        QVERIFY2(LoggerConnected(stopped) && LoggerConnected(killed), AllErrors().constData());
        QTest::qWait(RunWhile);

        QVERIFY2(StartCollector(), AllErrors().constData());
        QTest::qWait(RunWhile);
        StopAllAndCompare();
    }

    void WritesEveryRowToTheDatabaseOverItsKill()
    {
        PostgresServer database;
        if (const std::optional<QString> why = database.Unavailable())
            QSKIP(qPrintable(*why));
        const std::optional<QString> problem = database.Start();
        QVERIFY2(!problem, qPrintable(problem.value_or(QString())));
        QCOMPARE(database.Run(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE plant")), QString());
        const QStringList toDatabase{QStringLiteral("--database"), database.Url(QStringLiteral("plant"))};

        QVERIFY2(StartCollector(toDatabase), AllErrors().constData());
        QVERIFY2(Collector->Told("writing into the database"), Collector->Errors.constData());
        QVERIFY2(StartLines(Confirm::Collector), AllErrors().constData());
        QTest::qWait(RunWhile);
        KillCollector();
        QTest::qWait(RunWhile);
        QVERIFY2(StartCollector(toDatabase), AllErrors().constData());
        QTest::qWait(RunWhile);

        StopAllAndCompare();
        // The files get a row only once the database has it: once they have every row, so does
        // the database, each once (its key would refuse a second) and as the logger logged it.
        for (const Line& line : Lines) {
            QString error;
            const QByteArrayList rows = DatabaseRows(database, line.Id, error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            const QByteArrayList logged = CsvFiles(line.Logs()).Rows;
            QVERIFY2(rows == logged, (line.Id.toUtf8() + ": " + FirstDifference(logged, rows)).constData());
        }
    }

    void CollectsEveryRowOverABrokerRestart_data()
    {
        QTest::addColumn<bool>("persistent");
        QTest::newRow("with its store") << true;
        QTest::newRow("without a store") << false;
    }

    void CollectsEveryRowOverABrokerRestart()
    {
        QFETCH(bool, persistent);
        if (!persistent)
            StartBroker(false);
        QVERIFY2(StartCollector(), AllErrors().constData());
        QVERIFY2(StartLines(Confirm::Collector), AllErrors().constData());
        QTest::qWait(RunWhile);

        // Without a store, the broker forgets the collector's session and every message it held.
        RestartBroker();
        if (QTest::currentTestFailed())
            return;
        QTest::qWait(RunWhile);

        StopAllAndCompare();
    }
};

QTEST_GUILESS_MAIN(TestPlantRecovery)
#include "tst_PlantRecovery.moc"
