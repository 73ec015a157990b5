// "Fill report..." in the main window: the PDF report of the fill panel's batch from the fills
// files of the current or last connection, written where the operator chooses.

#include <functional>

#include <QAccessible>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTest>

#include "FillPanel.h"
#include "FillReportAction.h"
#include "Startup.h"
#include "UiTestSupport.h"
#include "UnitMain.h"
#include "persistence/FillsCsv.h"
#include "session/LinkSession.h"
#include "support/FillScript.h"
#include "support/PseudoTerminal.h"
#include "ui_UnitMain.h"

namespace {

constexpr int Wait = 5000; // ms

bool WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition() && !deadline.hasExpired())
        QTest::qWait(10);
    return condition();
}

void TypeBatch(TFormMain& form, const QString& batch)
{
    form.Controls().EditBatch->setText(batch);
    Q_EMIT form.Controls().EditBatch->editingFinished();
}

QPushButton* ReportButton(TFormMain& form)
{
    return form.Controls().GroupBoxFills->ReportButton();
}

// The words of a PDF, each run of white space one space.
QString PdfWords(const QString& pdf)
{
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    if (!text.waitForFinished(30'000) || text.exitCode() != 0)
        return QStringLiteral("<pdftotext failed on %1>").arg(pdf);
    return QString::fromUtf8(text.readAllStandardOutput()).simplified();
}

QStringList PdfsIn(const QString& directory)
{
    return QDir(directory).entryList({QStringLiteral("*.pdf*")}, QDir::Files);
}

// Connects the window to the pseudo-terminal and plays the script's records from `from` to `to`
// at its pace, until `fills` fills have come.
bool PlayScript(TFormMain& form, PseudoTerminal& pty, qsizetype from, qsizetype to, qsizetype fills)
{
    QSignalSpy registered(&form.Session(), &LinkSession::FillRegistered);
    form.Controls().EditPort->setText(pty.Path());
    QTest::mouseClick(form.Controls().ButtonConnectDisconnect, Qt::LeftButton);
    if (!form.Session().Connected())
        return false;
    const QByteArrayList lines = FillScript::Lines();
    for (qsizetype i = from; i < to; ++i) {
        if (!pty.Write(lines[i]))
            return false;
        QTest::qWait(FillScript::PaceMs);
    }
    return WaitFor([&] { return registered.size() >= fills; }, Wait);
}

bool Disconnect(TFormMain& form)
{
    QTest::mouseClick(form.Controls().ButtonConnectDisconnect, Qt::LeftButton);
    return WaitFor([&] { return !form.Session().Connected(); }, Wait);
}

// The records of the script's first fill, with its settling.
constexpr qsizetype FirstFillRecords = 6 + FillScript::StopReadings;

} // namespace

class TestFormMainFillReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A scripted machine over a real pseudo-terminal: the button waits for the connection's fills
    // file, and its report covers the panel's batch with the nominal quantity the panel checks
    // against (the target, then one set by the operator).
    void ReportOfARealSessionNamesTheBatchAndTheVerdict()
    {
        TestWorkspace ws;
        PseudoTerminal pty;
        QVERIFY(pty.IsOpen());
        CreateForms();
        const auto destroy = qScopeGuard([] { DestroyForms(); });
        TFormMain& form = *FormMain;
        form.show();
        QPushButton* button = ReportButton(form);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Fill report"));
        QVERIFY(!button->isEnabled());

        // The file holds a comma of the batch as a space: the report still finds the batch.
        TypeBatch(form, QStringLiteral("L1,north"));
        const QByteArrayList lines = FillScript::Lines();
        QVERIFY(PlayScript(form, pty, 0, lines.size(), 2));
        QVERIFY(WaitFor([&] { return button->isEnabled(); }, Wait));
        QVERIFY(Disconnect(form));
        QVERIFY(button->isEnabled());

        QString suggested;
        QString chosen = ws.FilePath(QStringLiteral("target.pdf"));
        SetSelectSaveFileHandler([&](const QString&, const QString& path) {
            suggested = path;
            return chosen;
        });
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(suggested, ws.Path() + u'/' + form.Session().ConnectStamp() + QStringLiteral("-gr-fill-report.pdf"));
        QCOMPARE(ws.Messages, QStringList());
        QString words = PdfWords(chosen);
        for (const QString& expected :
             {QStringLiteral("Fills report"), QStringLiteral("Batch L1 north"),
              QStringLiteral("Fills 2 ended normally (0 from an unsettled scale), 0 aborted, 1 unfinished"),
              QStringLiteral("Nominal 500 gr"), QStringLiteral("Verdict: pass")})
            QVERIFY2(words.contains(expected), qPrintable(expected + QStringLiteral(" in: ") + words));

        form.Controls().SpinEditNominal->setValue(510);
        chosen = ws.FilePath(QStringLiteral("nominal.pdf"));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(ws.Messages, QStringList());
        words = PdfWords(chosen);
        for (const QString& expected : {QStringLiteral("Batch L1 north"), QStringLiteral("Nominal 510 gr"),
                                        QStringLiteral("Verdict: fail")})
            QVERIFY2(words.contains(expected), qPrintable(expected + QStringLiteral(" in: ") + words));
    }

    // The button stays with the last connection until the next one starts: one without logging has
    // no fills file, whatever fills it finds.
    void ButtonFollowsTheConnectionsFillsFile()
    {
        TestWorkspace ws;
        PseudoTerminal pty;
        QVERIFY(pty.IsOpen());
        CreateForms();
        const auto destroy = qScopeGuard([] { DestroyForms(); });
        TFormMain& form = *FormMain;
        QPushButton* button = ReportButton(form);
        QVERIFY(PlayScript(form, pty, 0, FirstFillRecords, 1));
        QVERIFY(WaitFor([&] { return button->isEnabled(); }, Wait));
        QVERIFY(Disconnect(form));
        QVERIFY(button->isEnabled());

        form.Controls().CheckBoxEnableLogging->setChecked(false);
        QVERIFY(PlayScript(form, pty, 0, FirstFillRecords, 1));
        QVERIFY(!button->isEnabled());
        QVERIFY(Disconnect(form));
        QCoreApplication::processEvents();
        QVERIFY(!button->isEnabled());
    }

    // A cancelled chooser writes nothing; a file that cannot be written is told with its name and
    // the reason, and leaves nothing behind.
    void NothingWrittenUnlessChosenAndWritable_data()
    {
        QTest::addColumn<QString>("target"); // in the workspace; empty: cancelled
        QTest::addColumn<QString>("told");   // the message's start; empty: none
        QTest::newRow("cancelled") << QString() << QString();
        QTest::newRow("no such directory") << "missing/report.pdf" << "Cannot write \"%1\": ";
        QTest::newRow("a directory") << "folder.pdf" << "Cannot write \"%1\": ";
    }
    void NothingWrittenUnlessChosenAndWritable()
    {
        QFETCH(QString, target);
        QFETCH(QString, told);
        TestWorkspace ws;
        QVERIFY(QDir(ws.Path()).mkdir(QStringLiteral("folder.pdf")));
        PseudoTerminal pty;
        QVERIFY(pty.IsOpen());
        CreateForms();
        const auto destroy = qScopeGuard([] { DestroyForms(); });
        TFormMain& form = *FormMain;
        QVERIFY(PlayScript(form, pty, 0, FirstFillRecords, 1));
        QVERIFY(Disconnect(form));
        QVERIFY(WaitFor([&] { return ReportButton(form)->isEnabled(); }, Wait));

        const QString path = target.isEmpty() ? QString() : ws.FilePath(target);
        int asked = 0;
        SetSelectSaveFileHandler([&](const QString&, const QString&) {
            ++asked;
            return path;
        });
        QTest::mouseClick(ReportButton(form), Qt::LeftButton);
        QCOMPARE(asked, 1);
        QCOMPARE(PdfsIn(ws.Path()), QStringList());
        QVERIFY(!QFileInfo::exists(ws.FilePath(QStringLiteral("missing"))));
        if (told.isEmpty()) {
            QCOMPARE(ws.Messages, QStringList());
        } else {
            QCOMPARE(ws.Messages.size(), 1);
            QVERIFY2(ws.Messages[0].startsWith(told.arg(path)), qPrintable(ws.Messages[0]));
            QVERIFY2(ws.Messages[0].size() > told.arg(path).size() + 2, qPrintable(ws.Messages[0]));
        }
    }

    // With a new file each day, the report reads all the connection's files: a fill below T1 in
    // the second day's file fails the batch.
    void ReportReadsEveryDaysFile()
    {
        TestWorkspace ws;
        LinkSession session(QStringLiteral("gr"));
        FillPanel panel;
        panel.SetUnit(QStringLiteral("gr"));
        panel.StartBatch(QStringLiteral("B"));
        FillReportAction action(session, panel, QStringLiteral("gr"), nullptr);
        LinkOptions options;
        options.OutputDirectory = ws.Path();
        options.NewFileAtMidnight = true;
        const QString stamp = QStringLiteral("2026-12-16-22-00-00");
        action.ConnectionStarted(options, stamp);

        struct Written
        {
            QString Day;
            QString Time;
            int64_t Net;
            QString Batch;
        };
        const QList<Written> fills = {{"2026-12-16", "23:58:00.000", 500, "B"},
                                      {"2026-12-16", "23:59:00.000", 502, "B"},
                                      {"2026-12-17", "00:01:00.000", 480, "B"},
                                      {"2026-12-17", "00:02:00.000", 470, "other"}};
        QMap<QString, QByteArray> files;
        for (const Written& written : fills) {
            RegisteredFill fill;
            fill.Fill.ContainerNumber = 7;
            fill.Fill.Kind = FillKind::Auto;
            fill.Fill.Target = 500;
            fill.Fill.NetWeight = written.Net;
            fill.Fill.Deviation = written.Net - 500;
            fill.Fill.Settled = true;
            const QDate day = QDate::fromString(written.Day, QStringLiteral("yyyy-MM-dd"));
            const QTime time = QTime::fromString(written.Time, QStringLiteral("HH:mm:ss.zzz"));
            fill.Start = LocalTime{day, time.addSecs(-5)};
            fill.End = LocalTime{day, time};
            fill.Batch = written.Batch;
            const QString name = written.Day == QStringLiteral("2026-12-16")
                                     ? stamp
                                     : written.Day + QStringLiteral("-00-00-00");
            QByteArray& contents = files[FillsCsv::FileName(ws.Path(), name, QStringLiteral("gr"))];
            if (contents.isEmpty())
                contents = FillsCsv::HeaderLine() + '\n';
            contents += FillsCsv::Line(fill.Fill, fill.Start, fill.End, fill.Batch);
            Q_EMIT session.FillRegistered(fill);
        }
        QCoreApplication::processEvents();
        QVERIFY(!panel.ReportButton()->isEnabled());
        for (auto file = files.cbegin(); file != files.cend(); ++file)
            QVERIFY(WriteFile(file.key(), file.value()));
        Q_EMIT session.ConnectionEnded();
        QVERIFY(WaitFor([&] { return panel.ReportButton()->isEnabled(); }, Wait));

        const QString chosen = ws.FilePath(QStringLiteral("days.pdf"));
        SetSelectSaveFileHandler([&](const QString&, const QString&) { return chosen; });
        action.Run();
        QCOMPARE(ws.Messages, QStringList());
        const QString words = PdfWords(chosen);
        for (const QString& expected :
             {QStringLiteral("Batch B"), QStringLiteral("Fills 3 ended normally"),
              QStringLiteral("Period 2026-12-16 23:57:55 to 2026-12-17 00:00:55"),
              QStringLiteral("(1 below T1, 0 allowed)"), QStringLiteral("Verdict: fail")})
            QVERIFY2(words.contains(expected), qPrintable(expected + QStringLiteral(" in: ") + words));
    }
};

QTEST_MAIN(TestFormMainFillReport)
#include "tst_FormMainFillReport.moc"
