// What screen readers and UI test tools read of the real windows: the mirrored display and the
// status bar as labels with the operator's texts, the log's cells, the chart's name, the scroll bar's
// value.

#include <algorithm>
#include <vector>

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include "FillPanel.h"
#include "session/LinkSession.h"
#include "session/LogTableModel.h"
#include "Startup.h"
#include "SteadyScrollBar.h"
#include "TextPanel.h"
#include "TextPanelAccessible.h"
#include "UiTestSupport.h"
#include "UnitGraph.h"
#include "UnitMain.h"
#include "support/PseudoTerminal.h"
#include "support/RecordText.h"
#include "ui_UnitGraph.h"
#include "ui_UnitMain.h"

namespace {

constexpr int Wait = 5000; // ms; the presentation itself comes within a tenth of a second

// The names screen readers were told, by object.
std::vector<std::pair<QObject*, QString>> NamesTold;

void HearNameChange(QAccessibleEvent* event)
{
    if (event->type() == QAccessible::NameChanged)
        NamesTold.emplace_back(event->object(), event->accessibleInterface()->text(QAccessible::Name));
}

QAccessibleInterface* Accessible(QObject* object)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    if (!accessible)
        qFatal("no accessible interface for %s", qPrintable(object->objectName()));
    return accessible;
}

QString AccessibleName(QObject* object)
{
    return Accessible(object)->text(QAccessible::Name);
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        TextPanelAccessible::SetListener(nullptr);
        NamesTold.clear();
    }

    void DisplayAndLastLineReadAsLabels();
    void LinkStatusKeepsItsWidth_data();
    void LinkStatusKeepsItsWidth();
    void LogCellsReadThroughTheTable();
    void ChartHasAName();
    void ScrollBarReadsItsValue();
    void FillOptionsHaveTheirNames();
    void FillPanelReadsItsFiguresAndVerdict();
};

// The display and the last line read as labels from start-up on, and a record through the serial
// line reaches screen readers with the texts the operator sees.
void TestAccessibility::DisplayAndLastLineReadAsLabels()
{
    TestWorkspace ws;
    PseudoTerminal pty;
    QVERIFY(pty.IsOpen());
    CreateForms();
    const auto destroy = qScopeGuard([] { DestroyForms(); });
    TFormMain& form = *FormMain;
    Ui::TFormMain& c = form.Controls();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TextPanel* display = c.LabelScreen;
    auto* lastLine = c.StatusBar->findChild<TextPanel*>(QStringLiteral("StatusPanel1"));
    QVERIFY(lastLine);

    for (TextPanel* panel : {display, lastLine})
        QCOMPARE(Accessible(panel)->role(), QAccessible::StaticText);
    QCOMPARE(AccessibleName(lastLine), QStringLiteral("Code"));
    QCOMPARE(AccessibleName(display), QString());

    TextPanelAccessible::SetListener(&HearNameChange);
    c.EditPort->setText(pty.Path());
    QTest::mouseClick(c.ButtonConnectDisconnect, Qt::LeftButton);
    QVERIFY(form.Session().Connected());
    const auto disconnect = qScopeGuard([&] {
        if (form.Session().Connected()) {
            QTest::mouseClick(c.ButtonConnectDisconnect, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!form.Session().Connected(), Wait);
        }
    });

    // An automatic fill after Start.
    StatusRecord r = ReadyRecord();
    r.RunState = 1;
    r.AutoFill = true;
    r.FillStatus = 2;
    r.MenuItem = 1;
    r.ScreenId = 3;
    const QByteArray line = RecordText(r);
    QVERIFY(pty.Write(line));
    const QString code =
        QStringLiteral("Code : ") + QString::fromLatin1(line.chopped(2)) + QStringLiteral(" [valid]");
    const QString screen = QStringLiteral(">STARTED\n1250/1000tar gr\n#Container : 3\nDuration : 0");
    QTRY_COMPARE_WITH_TIMEOUT(AccessibleName(lastLine), code, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(AccessibleName(display), screen, Wait);
    QCOMPARE(Accessible(lastLine)->textInterface()->text(0, int(code.size())), code);
    QCOMPARE(Accessible(display)->text(QAccessible::Value), screen);

    // Both changes were announced with the new names.
    const auto told = [](QObject* object, const QString& name) {
        return std::find(NamesTold.begin(), NamesTold.end(), std::pair{object, name}) != NamesTold.end();
    };
    QVERIFY(told(lastLine, code));
    QVERIFY(told(display, screen));
}

void TestAccessibility::LinkStatusKeepsItsWidth_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("elided");
    for (const char* fixed : {"Status : DISCONNECT the device!", "Status : CONNECTION ERROR",
                              "Status : DEVICE LOST", "Status : DISCONNECTED", "Status : CONNECTED"})
        QTest::newRow(fixed) << QString::fromLatin1(fixed) << false;
    QTest::newRow("long error") << QStringLiteral("Status : ERROR - ") + QString(500, u'e') << true;
    QTest::newRow("log not saved")
        << QStringLiteral("Status : LOG NOT SAVED - ") +
               QStringLiteral(
                   "cannot write /media/operator/USB STICK/2024-05-06-07-08-09-gr.csv: No space left "
                   "on device")
        << true;
}

// The link status never widens the window: a fixed status fits whole, a longer one is elided and
// its whole text is in the tooltip, for screen readers and for the window's own callers.
void TestAccessibility::LinkStatusKeepsItsWidth()
{
    QFETCH(QString, text);
    QFETCH(bool, elided);
    TestWorkspace ws;
    TFormMain form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* panel = form.Controls().StatusBar->findChild<TextPanel*>(QStringLiteral("StatusPanel0"));
    QVERIFY(panel);
    const int width = panel->width();
    const int minimumWidth = form.minimumSizeHint().width();
    const int preferredWidth = form.sizeHint().width();
    QVERIFY(width >= 220);

    form.SetStatusPanelText(0, text);
    QCoreApplication::processEvents();
    QCOMPARE(form.StatusPanelText(0), text);
    QCOMPARE(panel->ShownLines().constFirst() != text, elided);
    QCOMPARE(panel->toolTip(), text);
    QCOMPARE(Accessible(panel)->role(), QAccessible::StaticText);
    QCOMPARE(AccessibleName(panel), text);
    QCOMPARE(panel->width(), width);
    QCOMPARE(form.minimumSizeHint().width(), minimumWidth);
    QCOMPARE(form.sizeHint().width(), preferredWidth);
}

// The log's cells read as the model holds them, under the captions of their columns.
void TestAccessibility::LogCellsReadThroughTheTable()
{
    TestWorkspace ws;
    TFormMain form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTableView* table = form.Controls().ListViewLog;
    LogRow::Row first;
    LogRow::Row second;
    for (size_t i = 0; i < first.size(); ++i) {
        first[i] = QStringLiteral("a%1").arg(i);
        second[i] = QStringLiteral("b%1").arg(i);
    }
    form.ListViewLogModel().AppendRow(first);
    form.ListViewLogModel().AppendRow(second);
    form.PresentLogRows();
    form.PresentNow();
    QCOMPARE(table->model()->rowCount(), 2);

    QAccessibleInterface* accessible = Accessible(table);
    QCOMPARE(accessible->role(), QAccessible::Table);
    QAccessibleTableInterface* cells = accessible->tableInterface();
    QVERIFY(cells);
    QCOMPARE(cells->rowCount(), 2);
    QCOMPARE(cells->columnCount(), int(first.size()));
    for (int column = 0; column < cells->columnCount(); ++column) {
        QCOMPARE(cells->columnDescription(column),
                 table->model()->headerData(column, Qt::Horizontal).toString());
        QCOMPARE(cells->cellAt(0, column)->text(QAccessible::Name), first[size_t(column)]);
        QCOMPARE(cells->cellAt(1, column)->text(QAccessible::Name), second[size_t(column)]);
    }
}

void TestAccessibility::ChartHasAName()
{
    TestWorkspace ws;
    CreateForms();
    const auto destroy = qScopeGuard([] { DestroyForms(); });
    QCOMPARE(AccessibleName(FormGraph->Controls().Chart), QStringLiteral("Net weight chart"));
}

// The log's horizontal bar, painted from a kept picture, reads as a scroll bar with its value.
void TestAccessibility::ScrollBarReadsItsValue()
{
    TestWorkspace ws;
    TFormMain form;
    form.resize(700, 580);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* bar = qobject_cast<SteadyScrollBar*>(form.Controls().ListViewLog->horizontalScrollBar());
    QVERIFY(bar);
    QTRY_VERIFY(bar->maximum() > 1);
    const int middle = bar->maximum() / 2;
    bar->setValue(middle);

    QAccessibleInterface* accessible = Accessible(bar);
    QCOMPARE(accessible->role(), QAccessible::ScrollBar);
    QAccessibleValueInterface* value = accessible->valueInterface();
    QVERIFY(value);
    QCOMPARE(value->currentValue().toInt(), middle);
    QCOMPARE(value->minimumValue().toInt(), 0);
    QCOMPARE(value->maximumValue().toInt(), bar->maximum());
    value->setCurrentValue(bar->maximum());
    QCOMPARE(bar->value(), bar->maximum());
}

// Every fill option is named for screen readers, by its buddy label and its own name.
void TestAccessibility::FillOptionsHaveTheirNames()
{
    TestWorkspace ws;
    TFormMain form;
    Ui::TFormMain& c = form.Controls();
    const std::pair<QLabel*, QWidget*> buddies[] = {{c.LabelBatch, c.EditBatch},
                                                    {c.LabelToleranceBelow, c.SpinEditToleranceBelow},
                                                    {c.LabelToleranceAbove, c.SpinEditToleranceAbove},
                                                    {c.LabelNominal, c.SpinEditNominal}};
    for (const auto& [label, field] : buddies)
        QCOMPARE(label->buddy(), field);
    const std::pair<QWidget*, const char*> names[] = {{c.EditBatch, "Batch"},
                                                      {c.CheckBoxTolerance, "Tolerance"},
                                                      {c.SpinEditToleranceBelow, "Tolerance below the target"},
                                                      {c.SpinEditToleranceAbove, "Tolerance above the target"},
                                                      {c.SpinEditNominal, "Nominal quantity"}};
    for (const auto& [field, name] : names)
        QCOMPARE(AccessibleName(field), QLatin1String(name));
    // The nominal quantity's special value reads as the word shown.
    QCOMPARE(Accessible(c.SpinEditNominal)->text(QAccessible::Value), QStringLiteral("target"));
}

// The panel's figures read as labels described by their captions, the verdict with its state in
// its words, and the last fills as a table under its column captions.
void TestAccessibility::FillPanelReadsItsFiguresAndVerdict()
{
    TestWorkspace ws;
    TFormMain form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FillPanel* panel = form.Controls().GroupBoxFills;
    QLabel* verdict = panel->VerdictLabel();
    QCOMPARE(Accessible(verdict)->role(), QAccessible::StaticText);
    QCOMPARE(AccessibleName(verdict), QStringLiteral("No verdict: no fill has ended normally yet"));
    QCOMPARE(Accessible(verdict)->text(QAccessible::Description), QStringLiteral("Average-quantity verdict"));

    RegisteredFill registered;
    registered.Fill = {7, 0, 0, FillKind::Auto, 500, 498, -2, 3, true, false, false, FillResult::None};
    Q_EMIT form.Session().FillRegistered(registered);
    QCOMPARE(AccessibleName(verdict), QStringLiteral("Fail: the mean is below the nominal quantity"));
    auto* mean = panel->findChild<QLabel*>(QStringLiteral("Mean"));
    QVERIFY(mean);
    QCOMPARE(AccessibleName(mean), QStringLiteral("498.00 gr"));
    QCOMPARE(Accessible(mean)->text(QAccessible::Description), QStringLiteral("Mean"));

    QTableWidget* table = panel->LastFillsTable();
    QAccessibleInterface* accessible = Accessible(table);
    QCOMPARE(accessible->role(), QAccessible::Table);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Last fills"));
    QAccessibleTableInterface* cells = accessible->tableInterface();
    QVERIFY(cells);
    QCOMPARE(cells->rowCount(), 1);
    const QStringList expected = {"7", "498", "-2", "-", "yes"};
    const QStringList captions = {"CONTAINER", "NET WEIGHT", "DEVIATION", "RESULT", "SETTLED"};
    for (int column = 0; column < cells->columnCount(); ++column) {
        QCOMPARE(cells->columnDescription(column), captions[column]);
        QCOMPARE(cells->cellAt(0, column)->text(QAccessible::Name), expected[column]);
    }
}

QTEST_MAIN(TestAccessibility)
#include "tst_Accessibility.moc"
