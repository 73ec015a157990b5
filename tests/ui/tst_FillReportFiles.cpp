// The fills files of a connection, named as the session names them: by the connection's stamp, and
// with a new file each day by the day each fill ended on; only those on the disk are reported on.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "FillReportFiles.h"

namespace {

const QString ConnectStamp = QStringLiteral("2026-12-16-22-15-03");

RegisteredFill EndingAt(const QString& time)
{
    const QDateTime end = QDateTime::fromString(time, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    RegisteredFill fill;
    fill.Fill.ContainerNumber = 1;
    fill.Fill.Kind = FillKind::Auto;
    fill.Fill.Target = 500;
    fill.Fill.NetWeight = 500;
    fill.Fill.Settled = true;
    fill.Start = LocalTime{end.date(), end.time().addSecs(-3)};
    fill.End = LocalTime{end.date(), end.time()};
    return fill;
}

LinkOptions Options(const QString& directory, bool logging, bool daily)
{
    LinkOptions options;
    options.Logging = logging;
    options.OutputDirectory = directory;
    options.NewFileAtMidnight = daily;
    return options;
}

bool Touch(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x\n") == 2;
}

} // namespace

class TestFillReportFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void NamedLikeTheSessionsFiles_data()
    {
        QTest::addColumn<bool>("logging");
        QTest::addColumn<bool>("daily");
        QTest::addColumn<QStringList>("ends");
        QTest::addColumn<QStringList>("stamps");
        const QStringList overMidnight = {"2026-12-16 23:59:59.900", "2026-12-17 00:00:00.100",
                                          "2026-12-17 09:30:00.000", "2026-12-19 06:00:00.000"};
        QTest::newRow("one file without the daily option")
            << true << false << overMidnight << QStringList{ConnectStamp};
        QTest::newRow("a file for each day a fill ended on")
            << true << true << overMidnight
            << QStringList{ConnectStamp, "2026-12-17-00-00-00", "2026-12-19-00-00-00"};
        QTest::newRow("the connect day only") << true << true << QStringList{"2026-12-16 22:20:00.000"}
                                               << QStringList{ConnectStamp};
        QTest::newRow("no file without logging") << false << true << overMidnight << QStringList{};
        QTest::newRow("no fills, no file") << true << true << QStringList{} << QStringList{};
    }
    void NamedLikeTheSessionsFiles()
    {
        QFETCH(bool, logging);
        QFETCH(bool, daily);
        QFETCH(QStringList, ends);
        QFETCH(QStringList, stamps);
        FillReportFiles files(QStringLiteral("dg"));
        files.Start(Options(QStringLiteral("/data/line-3/"), logging, daily), ConnectStamp);
        for (const QString& end : ends)
            files.Add(EndingAt(end));
        QStringList expected;
        for (const QString& stamp : stamps)
            expected.append(QStringLiteral("/data/line-3/") + stamp + QStringLiteral("-dg-fills.csv"));
        QCOMPARE(files.Named(), expected);
    }

    // Only the files on the disk count; another connection's file beside them is not one of them,
    // and a new connection starts without files.
    void ExistingFilesOfThisConnectionOnly()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        FillReportFiles files(QStringLiteral("gr"));
        QVERIFY(files.Existing().isEmpty());
        files.Start(Options(dir.path(), true, true), ConnectStamp);
        files.Add(EndingAt(QStringLiteral("2026-12-16 23:00:00.000")));
        files.Add(EndingAt(QStringLiteral("2026-12-17 01:00:00.000")));
        files.Add(EndingAt(QStringLiteral("2026-12-18 01:00:00.000")));
        QVERIFY(files.Existing().isEmpty());
        const QString first = dir.filePath(ConnectStamp + QStringLiteral("-gr-fills.csv"));
        const QString third = dir.filePath(QStringLiteral("2026-12-18-00-00-00-gr-fills.csv"));
        QVERIFY(Touch(first));
        QVERIFY(Touch(third));
        QVERIFY(Touch(dir.filePath(QStringLiteral("2026-12-15-08-00-00-gr-fills.csv"))));
        QVERIFY(Touch(dir.filePath(ConnectStamp + QStringLiteral("-dg-fills.csv"))));
        QCOMPARE(files.Existing(), (QStringList{first, third}));
        // A directory of the file's name is no file.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("2026-12-17-00-00-00-gr-fills.csv")));
        QCOMPARE(files.Existing(), (QStringList{first, third}));

        files.Start(Options(dir.path(), true, true), QStringLiteral("2026-12-18-07-00-00"));
        QVERIFY(files.Named().isEmpty());
        QVERIFY(files.Existing().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFillReportFiles)
#include "tst_FillReportFiles.moc"
