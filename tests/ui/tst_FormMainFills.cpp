// The main window's fills: the fill options in the settings area, the fill panel fed by the
// session's fills, the verdict's words and colour, and the options kept in Settings.ini.

#include <functional>
#include <vector>

#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include "FillPanel.h"
#include "Startup.h"
#include "UiTestSupport.h"
#include "UnitMain.h"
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

QString Figure(TFormMain& form, const char* caption)
{
    auto* label = form.Controls().GroupBoxFills->findChild<QLabel*>(QLatin1String(caption));
    return label ? label->text() : QStringLiteral("<no figure %1>").arg(QLatin1String(caption));
}

void Register(TFormMain& form, int32_t target, int64_t net, int64_t container = 1)
{
    RegisteredFill registered;
    registered.Fill.ContainerNumber = container;
    registered.Fill.Kind = FillKind::Auto;
    registered.Fill.Target = target;
    registered.Fill.NetWeight = net;
    registered.Fill.Deviation = net - target;
    registered.Fill.Settled = true;
    Q_EMIT form.Session().FillRegistered(registered);
}

void TypeBatch(TFormMain& form, const QString& batch)
{
    form.Controls().EditBatch->setText(batch);
    Q_EMIT form.Controls().EditBatch->editingFinished();
}

QStringList Row(QTableWidget* table, int row)
{
    QStringList cells;
    for (int column = 0; column < table->columnCount(); ++column)
        cells.append(table->item(row, column) ? table->item(row, column)->text() : QStringLiteral("<none>"));
    return cells;
}

} // namespace

Q_DECLARE_METATYPE(FillPanelText::Tone)

class TestFormMainFills : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A scripted machine over a real pseudo-terminal: each fill reaches the panel; a batch typed
    // while connected starts a new batch in the panel and reaches the session, whose fills file
    // carries it from the next fill on; the tolerance gives the fills their results there.
    void FillsOfARealSessionReachThePanelAndTheFillsFile()
    {
        TestWorkspace ws;
        PseudoTerminal pty;
        QVERIFY(pty.IsOpen());
        CreateForms();
        const auto destroy = qScopeGuard([] { DestroyForms(); });
        TFormMain& form = *FormMain;
        Ui::TFormMain& c = form.Controls();
        form.show();
        TypeBatch(form, QStringLiteral("L1"));
        c.SpinEditToleranceBelow->setValue(5);
        c.SpinEditToleranceAbove->setValue(10);
        QVERIFY(!c.SpinEditToleranceBelow->isEnabled());
        c.CheckBoxTolerance->setChecked(true);
        QVERIFY(c.SpinEditToleranceBelow->isEnabled());
        QCOMPARE(c.GroupBoxFills->title(), QStringLiteral("Fills of batch L1"));

        QSignalSpy fills(&form.Session(), &LinkSession::FillRegistered);
        c.EditPort->setText(pty.Path());
        QTest::mouseClick(c.ButtonConnectDisconnect, Qt::LeftButton);
        QVERIFY(form.Session().Connected());
        const QByteArrayList lines = FillScript::Lines();
        const auto send = [&](qsizetype from, qsizetype to) {
            for (qsizetype i = from; i < to; ++i) {
                QVERIFY(pty.Write(lines[i]));
                QTest::qWait(FillScript::PaceMs);
            }
        };
        const qsizetype secondFill = 6 + FillScript::StopReadings;
        send(0, secondFill);
        QVERIFY(WaitFor([&] { return fills.size() == 1; }, Wait));
        QCOMPARE(Figure(form, "Fills"), QStringLiteral("1"));
        QCOMPARE(Figure(form, "Mean"), QStringLiteral("500.00 gr"));
        QCOMPARE(c.GroupBoxFills->VerdictLabel()->text(), QStringLiteral("Pass: all three rules are met"));
        QCOMPARE(Row(c.GroupBoxFills->LastFillsTable(), 0), (QStringList{"1", "500", "0", "In", "yes"}));

        // A new batch while connected, kept settings area or not: the panel starts again.
        TypeBatch(form, QStringLiteral("L2"));
        QCOMPARE(c.GroupBoxFills->title(), QStringLiteral("Fills of batch L2"));
        QCOMPARE(Figure(form, "Fills"), QStringLiteral("0"));
        QCOMPARE(c.GroupBoxFills->LastFillsTable()->rowCount(), 0);
        QCOMPARE(c.GroupBoxFills->VerdictLabel()->text(),
                 QStringLiteral("No verdict: no fill has ended normally yet"));
        send(secondFill, lines.size());
        QVERIFY(WaitFor([&] { return fills.size() == 2; }, Wait));
        QCOMPARE(Figure(form, "Fills"), QStringLiteral("1"));
        QCOMPARE(Figure(form, "Over"), QStringLiteral("1"));
        QCOMPARE(Figure(form, "Giveaway"), QStringLiteral("+12.00 gr"));
        QCOMPARE(Row(c.GroupBoxFills->LastFillsTable(), 0), (QStringList{"2", "512", "+12", "Over", "yes"}));

        QTest::mouseClick(c.ButtonConnectDisconnect, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!form.Session().Connected(), Wait);
        QCOMPARE(fills.size(), 3);
        QCOMPARE(Figure(form, "Unfinished"), QStringLiteral("1"));
        QCOMPARE(Row(c.GroupBoxFills->LastFillsTable(), 0),
                 (QStringList{"3", "430", "-70", "unfinished", "no"}));

        std::vector<QByteArrayList> expected = FillScript::ExpectedFields("L2", true);
        expected[0][9] = "L1";
        const QString fillsFile =
            ws.FilePath(form.Session().ConnectStamp() + QStringLiteral("-gr-fills.csv"));
        QCOMPARE(FillScript::FillsFileProblem(ReadFile(fillsFile), expected), QString());
    }

    // The same batch typed again, or a field left without a change, keeps the batch's figures.
    void SameBatchKeepsItsFigures()
    {
        TestWorkspace ws;
        TFormMain form;
        TypeBatch(form, QStringLiteral("L7"));
        Register(form, 500, 503);
        TypeBatch(form, QStringLiteral("L7"));
        QCOMPARE(Figure(form, "Fills"), QStringLiteral("1"));
        QCOMPARE(form.ConnectionOptions().Batch, QStringLiteral("L7"));
    }

    void ToleranceOfTheConnection_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<int>("below");
        QTest::addColumn<int>("above");
        QTest::newRow("none") << false << 5 << 10;
        QTest::newRow("5 below, 10 above") << true << 5 << 10;
        QTest::newRow("exact fills only") << true << 0 << 0;
    }
    void ToleranceOfTheConnection()
    {
        QFETCH(bool, checked);
        QFETCH(int, below);
        QFETCH(int, above);
        TestWorkspace ws;
        TFormMain form;
        Ui::TFormMain& c = form.Controls();
        c.SpinEditToleranceBelow->setValue(below);
        c.SpinEditToleranceAbove->setValue(above);
        c.CheckBoxTolerance->setChecked(checked);
        const std::optional<FillTolerance> expected =
            checked ? std::optional<FillTolerance>(FillTolerance{below, above}) : std::nullopt;
        QCOMPARE(form.ConnectionOptions().Tolerance, expected);
        QCOMPARE(c.SpinEditToleranceAbove->isEnabled(), checked);
    }

    void VerdictInWordsAndColour_data()
    {
        QTest::addColumn<int>("nominal");     // 0: the fills' target
        QTest::addColumn<QList<int>>("nets"); // fills on a target of 500 gr
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<FillPanelText::Tone>("tone");
        using T = FillPanelText::Tone;
        QTest::newRow("pass") << 0 << QList<int>{502, 500, 499} << "Pass: all three rules are met" << T::Pass;
        QTest::newRow("mean below the nominal")
            << 0 << QList<int>{498, 499, 500} << "Fail: the mean is below the nominal quantity" << T::Fail;
        QTest::newRow("too many below T1")
            << 0 << QList<int>{520, 520, 484} << "Fail: 1 fill below T1, 0 allowed" << T::Fail;
        QTest::newRow("one below T2")
            << 0 << QList<int>{540, 540, 469}
            << "Fail: 1 fill below T1, 0 allowed; 1 fill below T2, none allowed" << T::Fail;
        QTest::newRow("nominal set above the fills")
            << 510 << QList<int>{502, 500, 499} << "Fail: the mean is below the nominal quantity" << T::Fail;
        QTest::newRow("nominal outside 5 g to 10 kg")
            << 3 << QList<int>{502} << "No verdict: the nominal quantity 3.0 g lies outside 5 g to 10 kg"
            << T::Neutral;
        QTest::newRow("no fills") << 0 << QList<int>{} << "No verdict: no fill has ended normally yet"
                                  << T::Neutral;
    }
    void VerdictInWordsAndColour()
    {
        QFETCH(int, nominal);
        QFETCH(QList<int>, nets);
        QFETCH(QString, verdict);
        QFETCH(FillPanelText::Tone, tone);
        TestWorkspace ws;
        TFormMain form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        int64_t container = 1;
        for (const int net : nets)
            Register(form, 500, net, container++);
        form.Controls().SpinEditNominal->setValue(nominal);
        QLabel* label = form.Controls().GroupBoxFills->VerdictLabel();
        QCOMPARE(label->text(), verdict);
        const QColor background = label->palette().color(QPalette::Window);
        if (tone == FillPanelText::Tone::Neutral)
            QCOMPARE(background, form.Controls().GroupBoxFills->palette().color(QPalette::Window));
        else
            QCOMPARE(background, FillPanel::VerdictColour(tone));
        QVERIFY(FillPanel::VerdictColour(FillPanelText::Tone::Pass) !=
                FillPanel::VerdictColour(FillPanelText::Tone::Fail));
        QCOMPARE(form.Controls().GroupBoxFills->LastFillsTable()->rowCount(), int(nets.size()));
    }

    // The fill options survive a restart; a first start writes none of them.
    void SettingsRoundTrip()
    {
        TestWorkspace ws;
        const QString file = ws.FilePath(QStringLiteral("Settings.ini"));
        {
            TFormMain form;
            form.SaveSettings(file);
        }
        const QByteArray untouched = ReadFile(file);
        for (const char* key : {"FillBatch", "FillTolerance", "FillNominal"})
            QVERIFY2(!untouched.contains(key), key);
        {
            TFormMain form;
            Ui::TFormMain& c = form.Controls();
            TypeBatch(form, QStringLiteral(" L 9, night "));
            c.CheckBoxTolerance->setChecked(true);
            c.SpinEditToleranceBelow->setValue(4);
            c.SpinEditToleranceAbove->setValue(0);
            c.SpinEditNominal->setValue(750);
            form.SaveSettings(file);
        }
        const QByteArray saved = ReadFile(file);
        QVERIFY(saved.contains(
            "\nFillBatch=\" L 9, night \"\nFillToleranceBelow=4\nFillToleranceAbove=0\nFillNominal=750\n"));
        TFormMain form;
        form.LoadSettings(file);
        Ui::TFormMain& c = form.Controls();
        QCOMPARE(c.EditBatch->text(), QStringLiteral(" L 9, night "));
        QVERIFY(c.CheckBoxTolerance->isChecked());
        QCOMPARE(form.ConnectionOptions().Tolerance, (FillTolerance{4, 0}));
        QCOMPARE(form.ConnectionOptions().Batch, QStringLiteral(" L 9, night "));
        QCOMPARE(c.SpinEditNominal->value(), 750);
        QCOMPARE(c.GroupBoxFills->title(), QStringLiteral("Fills of batch  L 9, night "));
        QCOMPARE(Figure(form, "Nominal"), QStringLiteral("750 gr"));
        // Taken back to the defaults, the keys written before get the defaults.
        TypeBatch(form, QString());
        c.CheckBoxTolerance->setChecked(false);
        c.SpinEditNominal->setValue(0);
        form.SaveSettings(file);
        QVERIFY(ReadFile(file).contains(
            "\nFillBatch=\"\"\nFillToleranceBelow=-1\nFillToleranceAbove=-1\nFillNominal=0\n"));
    }

    // As the headless logger reads them: a negative Below sets no tolerance, a negative Above takes
    // Below's value.
    void ToleranceKeysRead_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<bool>("set");
        QTest::addColumn<int>("below");
        QTest::addColumn<int>("above");
        QTest::newRow("both") << QByteArray("FillToleranceBelow=3\nFillToleranceAbove=8\n") << true << 3 << 8;
        QTest::newRow("below alone") << QByteArray("FillToleranceBelow=3\n") << true << 3 << 3;
        QTest::newRow("above alone") << QByteArray("FillToleranceAbove=8\n") << false << 0 << 0;
        QTest::newRow("negative below")
            << QByteArray("FillToleranceBelow=-1\nFillToleranceAbove=8\n") << false << 0 << 0;
    }
    void ToleranceKeysRead()
    {
        QFETCH(QByteArray, keys);
        QFETCH(bool, set);
        QFETCH(int, below);
        QFETCH(int, above);
        TestWorkspace ws;
        const QString file = ws.FilePath(QStringLiteral("Settings.ini"));
        QVERIFY(WriteFile(file, "[Settings]\n" + keys));
        TFormMain form;
        form.LoadSettings(file);
        const std::optional<FillTolerance> expected =
            set ? std::optional<FillTolerance>(FillTolerance{below, above}) : std::nullopt;
        QCOMPARE(form.ConnectionOptions().Tolerance, expected);
    }
};

QTEST_MAIN(TestFormMainFills)
#include "tst_FormMainFills.moc"
