/*
 * Drives the logger's main window through Qt Test and checks what the operator would see and what
 * lands in Settings.ini. A test makes a TestWorkspace first, writes a settings file if it needs
 * one, and only then builds the window, because construction already loads the settings. It then
 * works the controls, saves or closes, and compares the file's bytes and the messages gathered in
 * ws.Messages. Messages about loading appear only once the event loop runs, so processEvents() has
 * to come before they are counted. Tests of several windows use CreateForms() and DestroyForms()
 * with the global form pointers instead of a local window.
 */
#include <sys/stat.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QPaintEvent>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>

#include "Startup.h"
#include "TextPanel.h"
#include "UiTestSupport.h"
#include "UnitAbout.h"
#include "UnitGraph.h"
#include "UnitMain.h"
#include "persistence/IniFile.h"
#include "session/LinkSession.h"
#include "session/LogTableModel.h"
#include "tests/persistence/FileSizeLimit.h"
#include "tests/support/PseudoTerminal.h"
#include "ui_UnitGraph.h"
#include "ui_UnitMain.h"

// The example of a main window saved into a new file.
static const QByteArray ExampleFile = "[Form]\n"
                                      "Width=1264\n"
                                      "Height=580\n"
                                      "Top=384\n"
                                      "Left=10\n"
                                      "SettingsCaption=\"<<\"\n"
                                      "SettingsWidth=34\n"
                                      "\n"
                                      "[Settings]\n"
                                      "InterfacePort=/dev/ttyUSB0\n"
                                      "FontSize=20\n"
                                      "ShowDetails=-1\n"
                                      "EnableLogging=-1\n"
                                      "EnableGraph=0\n"
                                      "OutputPath=\"/data/logs\"\n"
                                      "SaveEveryXMs=100\n"
                                      "UseDg=0\n";

// Bytes 0x21 to 0xFF in lines of 60, the same on every run: nothing the reader trims, and no "["
// (a section's header line gets an empty line before it when the file is written).
static QByteArray Garbage(qsizetype size)
{
    QByteArray bytes;
    // The loop stops at the first full line that reaches size, so the result is at most size + 60
    // bytes long. For 65536 it makes 1075 lines of 61 bytes, 65575 in all, and the buffer never
    // has to grow.
    bytes.reserve(size + 61);
    quint32 state = 12345;
    while (bytes.size() < size) {
        for (int i = 0; i < 60; ++i) {
            // A fixed seed and unsigned arithmetic that wraps modulo 2^32 give the same sequence
            // on every platform. The top byte of the state is the one used.
            state = state * 1664525u + 1013904223u;
            // The remainder runs from 0 to 0xDD, so byte runs from 0x21 to 0xFE.
            const int byte = 0x21 + int((state >> 24) % 0xDE);
            // Values from '[' upwards move up by one, which leaves out '[' itself and keeps the
            // rest distinct: 0x5A stays 0x5A, 0x5B becomes 0x5C and 0xFE becomes 0xFF.
            bytes += char(byte < '[' ? byte : byte + 1);
        }
        bytes += '\n';
    }
    return bytes;
}

// Lines of a section nobody knows, up to size bytes.
static QByteArray Junk(qsizetype size)
{
    // The section starts on the first byte, and the numbered keys all differ. Lines are added
    // whole, so the last one may pass size by less than its own length; callers near a limit have
    // to leave room for that.
    QByteArray bytes = "[Junk]\n";
    bytes.reserve(size + 64);
    for (int i = 0; bytes.size() < size; ++i)
        bytes += "Line" + QByteArray::number(i) + "=some text, [brackets] and = signs\n";
    return bytes;
}

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data fills the table for the slot of the same name without the ending, which then runs once per
// row and fetches the columns by name with QFETCH. The pairs of names must therefore stay in step,
// and a column's type must match in both places.
class TestFormMain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The names of these slots are also what selects a single test on the command line.
    void StartsWithDefaultsWithoutSettingsFile();
    void LayoutSizesAndFonts();
    void ToggleFoldsThenUnfolds();
    void UnfoldedSettingsStartHidden();
    void SavesTheExampleFile();
    void ReadsTheExampleFileBack();
    void KeepsUnknownSectionsWhenSaving();
    void NewFileAtMidnightIsWrittenOnceUsed_data();
    void NewFileAtMidnightIsWrittenOnceUsed();
    void ReadsBooleans_data();
    void ReadsBooleans();
    void ConversionErrorGivesTheDefaultAndLoadingGoesOn();
    void ClampsAndUnquotesValues_data();
    void ClampsAndUnquotesValues();
    void UnreadableSettingsFileIsReportedOnce();
    void DamagedSettingsFile_data();
    void DamagedSettingsFile();
    void SaveStoppedByTheFileSizeLimitLeavesTheOldFileWhole();
    void EnableRule_data();
    void EnableRule();
    void EnableRuleRunsWhileLoading();
    void FontSizeChangesTheDisplay();
    void UnitFollowsTheCheckBox();
    void DirectoryChooser_data();
    void DirectoryChooser();
    void ShowGraphAndInfoShowOneWindowEach();
    void RefusesToCloseWhileConnected();
    void ClosingSavesSettingsAndEnds();
    void UnwritableSettingsFileDoesNotStopClosing();
    void StartUpShowsTheMainWindowAlone();
    void NewsOfRecordsReachTheScreenTogether();
    void TextPanelsRepaintAlone_data();
    void TextPanelsRepaintAlone();
};

// With no file to load, the values seen here are the program's own defaults, not those of the
// form's layout. Other tests rely on the same numbers when a key is missing or cannot be read.
void TestFormMain::StartsWithDefaultsWithoutSettingsFile()
{
    TestWorkspace ws;
    // The window is never shown in this test. Sizes and positions are those set directly by
    // loading, and isHidden() is asked rather than isVisible(), which is false for every child of
    // a window that is not on the screen.
    TFormMain form;
    Ui::TFormMain& c = form.Controls();

    QCOMPARE(form.windowTitle(), QStringLiteral("Pourvex Data logger - Made By Keldane Vomburg"));
    QCOMPARE(form.size(), QSize(800, 600));
    QCOMPARE(form.pos(), QPoint(0, 0));
    QCOMPARE(form.minimumSize(), QSize(770, 430));
    QCOMPARE(c.EditPort->text(), QString());
    QCOMPARE(c.SpinEditFontSize->value(), 8);
    QCOMPARE(c.SpinEditSaveEveryXEntries->value(), 1);
    QVERIFY(c.CheckBoxShowDetails->isChecked());
    QVERIFY(c.CheckBoxEnableLogging->isChecked());
    QVERIFY(c.CheckBoxEnableGraph->isChecked());
    QVERIFY(!c.CheckBoxUseDgOrGr->isChecked());
    // The default output directory is the current one with a slash at its end, so it depends on
    // where the program is started.
    QCOMPARE(c.EditOutputPath->text(), QDir::currentPath() + "/");
    // A width of 34 is the folded area, of which only the toggle button's strip remains.
    QCOMPARE(form.SettingsWidth(), 34);
    QCOMPARE(c.PanelTopRight->width(), 34);
    QCOMPARE(c.BitBtnToggleSettings->text(), QStringLiteral(">>"));
    QCOMPARE(c.BitBtnToggleSettings->toolTip(), QStringLiteral("Show settings"));
    QVERIFY(c.GroupBoxSettings->isHidden());

    // The casts give the list one element type, since the buttons need not share a class. The
    // object name in the message tells which of them failed.
    for (QWidget* disabled : {static_cast<QWidget*>(c.BitBtnStartStop), static_cast<QWidget*>(c.BitBtnMenu),
                              static_cast<QWidget*>(c.BitBtnSet), static_cast<QWidget*>(c.ButtonShowGraph),
                              static_cast<QWidget*>(c.BitBtnHold)})
        QVERIFY2(!disabled->isEnabled(), qPrintable(disabled->objectName()));
    QVERIFY(c.ButtonConnectDisconnect->isEnabled());
    QVERIFY(c.BitBtnInfo->isEnabled());
    QCOMPARE(c.ButtonConnectDisconnect->text(), QStringLiteral("Connect"));
    QCOMPARE(c.BitBtnStartStop->text(), QStringLiteral("Start"));
    QCOMPARE(c.BitBtnMenu->text(), QStringLiteral("Menu"));
    QCOMPARE(c.BitBtnSet->text(), QStringLiteral("Set"));
    QCOMPARE(c.ButtonShowGraph->text(), QStringLiteral("Show Graph"));
    QCOMPARE(c.BitBtnHold->text(), QStringLiteral("Hold"));
    QCOMPARE(c.BitBtnInfo->text(), QStringLiteral("Info"));
    QCOMPARE(form.StatusPanelText(0), QStringLiteral("Status"));
    QCOMPARE(form.StatusPanelText(1), QStringLiteral("Code"));
    QCOMPARE(c.LabelScreen->text(), QString());

    QVERIFY(!form.Session().Connected());
    QCOMPARE(form.Session().Status(), thJustCreated);
    // The unit is derived from the check box tested above: unchecked gives "gr", checked gives
    // "dg".
    QCOMPARE(form.UseDgOrGr(), QStringLiteral("gr"));
    // Building the window must leave the default locale with a point as decimal separator,
    // whatever the system's own locale uses.
    QCOMPARE(QLocale().decimalPoint(), QStringLiteral("."));
    QCOMPARE(form.ListViewLogModel().rowCount(), 0);
    QVERIFY(ws.Messages.isEmpty());
    QVERIFY(!QFile::exists(ws.FilePath("Settings.ini"))); // loading never writes
}

// Pins the geometry and fonts of the main window at one fixed size, so that a change to the form
// file or the style that moves a control is noticed.
void TestFormMain::LayoutSizesAndFonts()
{
    TestWorkspace ws;
    TFormMain form;
    Ui::TFormMain& c = form.Controls();
    // The size is set after construction, since loading without a file has just made the window
    // 800 by 600.
    form.resize(1264, 580);
    form.show();
    // Layouts give the child widgets their final geometry only when the window is shown. Measuring
    // earlier would read provisional sizes.
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QCOMPARE(c.LabelScreen->height(), 130);
    // The layout's 27-pixel font gives way to the loaded size (8 points without a settings file).
    QCOMPARE(c.LabelScreen->font().pointSize(), 8);
    QVERIFY(c.LabelScreen->font().bold());
    QVERIFY(c.LabelScreen->autoFillBackground());
    QCOMPARE(c.LabelScreen->palette().color(QPalette::Window), QColor(Qt::white));
    for (QPushButton* key : {c.BitBtnStartStop, c.BitBtnMenu, c.BitBtnSet}) {
        QCOMPARE(key->size(), QSize(180, 72));
        QCOMPARE(key->font().pixelSize(), 21);
        QVERIFY(key->font().bold());
        QVERIFY(!key->icon().isNull());
    }
    // Anchored to the left and the bottom of the display panel.
    QCOMPARE(c.BitBtnMenu->x() - c.BitBtnStartStop->x(), 208);
    QCOMPARE(c.BitBtnSet->x() - c.BitBtnMenu->x(), 208);

    QCOMPARE(c.PanelTop->height(), 210);
    QCOMPARE(c.PanelTop->minimumHeight(), 200);
    QCOMPARE(c.SplitterBottom->orientation(), Qt::Vertical);
    QCOMPARE(c.SplitterBottom->handleWidth(), 8);
    // Handle 1 lies between the first and the second widget; QSplitter keeps handle 0 hidden.
    QCOMPARE(c.SplitterBottom->handle(1)->cursor().shape(), Qt::SizeVerCursor);
    QCOMPARE(c.GroupBoxLog->minimumHeight(), 100);
    QCOMPARE(c.PanelGO->height(), 40);
    QCOMPARE(c.StatusBar->height(), 23);
    QCOMPARE(c.BitBtnToggleSettings->width(), 33);
    QCOMPARE(c.BitBtnToggleSettings->font().pixelSize(), 16);
    QVERIFY(c.BitBtnToggleSettings->font().bold());
    QCOMPARE(c.GroupBoxSettings->font().pixelSize(), 16);
    QCOMPARE(c.GroupBoxLog->font().pixelSize(), 16);
    QCOMPARE(c.ListViewLog->font().pixelSize(), 16);
    QVERIFY(c.ButtonOutputPath->font().bold());
    QCOMPARE(c.ButtonOutputPath->size(), QSize(40, 25));
    QVERIFY(c.EditOutputPath->isReadOnly());
    // The port field is an editable combo box where the 92-pixel field and its 16-pixel list
    // button were.
    QCOMPARE(c.ComboPort->width(), 92 + 16);
    QVERIFY(c.ComboPort->isEditable());
    // EditPort is the combo box's own line edit, so the tests that set or read its text work on
    // the port field itself.
    QCOMPARE(c.ComboPort->lineEdit(), c.EditPort);
    QCOMPARE(c.SpinEditFontSize->width(), 76);
    QCOMPARE(c.SpinEditFontSize->minimum(), 8);
    QCOMPARE(c.SpinEditFontSize->maximum(), 99);
    QCOMPARE(c.SpinEditSaveEveryXEntries->width(), 80);
    QCOMPARE(c.SpinEditSaveEveryXEntries->minimum(), 1);
    QCOMPARE(c.SpinEditSaveEveryXEntries->maximum(), 9999);
    QCOMPARE(c.GroupBoxInput->width(), 234);
    QCOMPARE(c.GroupBoxLogAndGraph->width(), 309);
    QCOMPARE(c.ImageSettings->size(), QSize(26, 26));
    QCOMPARE(c.ImageLog->size(), QSize(23, 26));
    QVERIFY(!c.ImageSettings->pixmap().isNull());
    QVERIFY(!c.ImageLog->pixmap().isNull());
    QCOMPARE(c.CheckBoxUseDgOrGr->text(), QStringLiteral("Use dg instead of gr. "));
    // The daily file option sits with the logging options, below the autosave count, off by default.
    QCOMPARE(c.CheckBoxNewFileAtMidnight->text(), QStringLiteral("New log file every day"));
    QVERIFY(!c.CheckBoxNewFileAtMidnight->isChecked());
    QVERIFY(c.GroupBoxLogAndGraph->isAncestorOf(c.CheckBoxNewFileAtMidnight));
    // An index one higher means directly below the autosave row, with nothing in between.
    QCOMPARE(c.PanelTopRightBottomLayout->indexOf(c.CheckBoxNewFileAtMidnight),
             c.PanelTopRightBottomLayout->indexOf(c.AutoSaveRow) + 1);
    QCOMPARE(c.CheckBoxUseDgOrGr->toolTip(),
             QStringLiteral("Useful for the peristaltic model. \r\n"
                            "You have to restart the datalogger in order to take place this change"));

    // The positions are relative to the bar. A gap of 16 separates neighbours: the first button
    // ends at 8 + 200 = 208 and the second begins at 224.
    const QList<std::pair<QPushButton*, QRect>> bar{{c.ButtonConnectDisconnect, QRect(8, 0, 200, 33)},
                                                    {c.ButtonShowGraph, QRect(224, 0, 200, 33)},
                                                    {c.BitBtnHold, QRect(440, 0, 200, 33)},
                                                    {c.BitBtnInfo, QRect(656, 0, 100, 33)}};
    for (const auto& [button, geometry] : bar) {
        QCOMPARE(button->geometry(), geometry);
        QCOMPARE(button->font().pixelSize(), 21);
        QVERIFY(button->font().bold());
        QVERIFY(!button->icon().isNull());
    }
    QCOMPARE(c.ButtonConnectDisconnect->toolTip(), QStringLiteral("Information"));
    QCOMPARE(c.ButtonShowGraph->toolTip(), QStringLiteral("Information"));
    QCOMPARE(c.BitBtnInfo->toolTip(), QStringLiteral("Information"));
    QCOMPARE(c.BitBtnHold->toolTip(), QString());

    // The log: ten columns with their captions and widths, read-only, whole rows selected.
    const QStringList captions{"TIME",         "CONTAINER NUMBER", "WEIGHT",      "WEIGHT TARED", "TARE",
                               "WEIGHT LIMIT", "ACTION",           "FILL STATUS", "DURATION",     "HOLD"};
    // The widths stand in the order of the captions above, and both lists need as many entries as
    // the loop below has steps.
    const int widths[] = {220, 80, 100, 120, 100, 120, 80, 80, 80, 280};
    QCOMPARE(c.ListViewLog->model()->columnCount(), 10);
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(c.ListViewLog->model()->headerData(i, Qt::Horizontal).toString(), captions[i]);
        QCOMPARE(c.ListViewLog->columnWidth(i), widths[i]);
    }
    QCOMPARE(c.ListViewLog->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(c.ListViewLog->selectionBehavior(), QAbstractItemView::SelectRows);

    // Status panels: 0 at least 220 wide, 1 takes the rest.
    QWidget* panel0 = c.StatusBar->findChild<QWidget*>("StatusPanel0");
    QWidget* panel1 = c.StatusBar->findChild<QWidget*>("StatusPanel1");
    QVERIFY(panel0 && panel1);
    QVERIFY(panel0->width() >= 220);
    QVERIFY(panel1->width() >= 50);
    QVERIFY(panel1->x() >= panel0->x() + panel0->width()); // side by side, not over each other
}

// The click follows the caption, not the present width: ">>" folds and "<<" unfolds. The tooltip
// names what the next click does, apart from the start without a file, where it already says "Show
// settings" beside ">>".
void TestFormMain::ToggleFoldsThenUnfolds()
{
    TestWorkspace ws;
    TFormMain form;
    Ui::TFormMain& c = form.Controls();

    // Without a settings file the area is folded although the caption reads ">>".
    c.BitBtnToggleSettings->click();
    QCOMPARE(c.BitBtnToggleSettings->text(), QStringLiteral("<<"));
    QCOMPARE(c.BitBtnToggleSettings->toolTip(), QStringLiteral("Show settings"));
    QCOMPARE(form.SettingsWidth(), 34);
    QVERIFY(c.GroupBoxSettings->isHidden());

    // Now the caption is "<<", so the area opens to its full 750 and the group box is no longer
    // hidden.
    c.BitBtnToggleSettings->click();
    QCOMPARE(c.BitBtnToggleSettings->text(), QStringLiteral(">>"));
    QCOMPARE(c.BitBtnToggleSettings->toolTip(), QStringLiteral("Hide settings"));
    QCOMPARE(form.SettingsWidth(), 750);
    QCOMPARE(c.PanelTopRight->width(), 750);
    QVERIFY(!c.GroupBoxSettings->isHidden());

    c.BitBtnToggleSettings->click();
    QCOMPARE(c.BitBtnToggleSettings->text(), QStringLiteral("<<"));
    QCOMPARE(form.SettingsWidth(), 34);
    QVERIFY(c.GroupBoxSettings->isHidden());
}

// A file saved with the settings open restores the width and the caption but not the group box,
// which stays hidden at the start. The first click then folds the area, as ">>" demands.
void TestFormMain::UnfoldedSettingsStartHidden()
{
    TestWorkspace ws;
    QVERIFY(WriteFile("Settings.ini", "[Form]\nSettingsCaption=\">>\"\nSettingsWidth=750\n"));
    TFormMain form;
    Ui::TFormMain& c = form.Controls();
    QCOMPARE(form.SettingsWidth(), 750);
    QCOMPARE(c.BitBtnToggleSettings->text(), QStringLiteral(">>"));
    QVERIFY(c.GroupBoxSettings->isHidden());

    c.BitBtnToggleSettings->click();
    QCOMPARE(form.SettingsWidth(), 34);
    QCOMPARE(c.BitBtnToggleSettings->text(), QStringLiteral("<<"));

    // The panel never grows beyond its maximum.
    form.SetSettingsWidth(900);
    QCOMPARE(form.SettingsWidth(), 750);
}

// Brings every stored control to the value in ExampleFile and expects that file as the result. It
// also fixes the format: true is -1, false is 0, the caption and the path are quoted, the port is
// not.
void TestFormMain::SavesTheExampleFile()
{
    TestWorkspace ws;
    TFormMain form;
    Ui::TFormMain& c = form.Controls();
    form.resize(1264, 580);
    // The x value 10 is stored as Left and the y value 384 as Top.
    form.move(10, 384);
    c.BitBtnToggleSettings->click(); // folded: "<<", 34 wide
    c.EditPort->setText("/dev/ttyUSB0");
    c.SpinEditFontSize->setValue(20);
    c.CheckBoxShowDetails->setChecked(true);
    c.CheckBoxEnableLogging->setChecked(true);
    c.CheckBoxEnableGraph->setChecked(false);
    c.EditOutputPath->setText("/data/logs");
    c.SpinEditSaveEveryXEntries->setValue(100);
    c.CheckBoxUseDgOrGr->setChecked(false);

    form.SaveSettings("Settings.ini");
    const QList<QByteArray> written = ReadFile("Settings.ini").split('\n');
    const QList<QByteArray> expected = ExampleFile.split('\n');
    // The line counts must agree first, because the loop indexes both lists by the same number.
    // Comparing line by line makes a failure show the one line that differs.
    QCOMPARE(written.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(written[i], expected[i]);
}

// The counterpart of SavesTheExampleFile: loads the same bytes and expects the same controls. The
// save at the end shows that a round trip changes nothing, down to quotes and blank lines.
void TestFormMain::ReadsTheExampleFileBack()
{
    TestWorkspace ws;
    QVERIFY(WriteFile("Settings.ini", ExampleFile));
    TFormMain form;
    Ui::TFormMain& c = form.Controls();
    QCOMPARE(form.size(), QSize(1264, 580));
    QCOMPARE(form.pos(), QPoint(10, 384));
    QCOMPARE(c.BitBtnToggleSettings->text(), QStringLiteral("<<"));
    QCOMPARE(form.SettingsWidth(), 34);
    QCOMPARE(c.EditPort->text(), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(c.SpinEditFontSize->value(), 20);
    QVERIFY(c.CheckBoxShowDetails->isChecked());
    QVERIFY(c.CheckBoxEnableLogging->isChecked());
    QVERIFY(!c.CheckBoxEnableGraph->isChecked());
    QCOMPARE(c.EditOutputPath->text(), QStringLiteral("/data/logs"));
    QCOMPARE(c.SpinEditSaveEveryXEntries->value(), 100);
    QVERIFY(!c.CheckBoxUseDgOrGr->isChecked());
    // The loaded size reaches the display even though it equals the layout's value.
    QCOMPARE(c.LabelScreen->font().pointSize(), 20);
    QVERIFY(ws.Messages.isEmpty());

    // Saving again without a change rewrites the same bytes.
    form.SaveSettings("Settings.ini");
    QCOMPARE(ReadFile("Settings.ini"), ExampleFile);
}

// Sections the main window does not own, among them the graph window's, must survive its save.
// They keep their place and their bytes, and the window's own sections go after them.
void TestFormMain::KeepsUnknownSectionsWhenSaving()
{
    TestWorkspace ws;
    const QByteArray graphOnly =
        "[FormGraph]\nWidth=700\nSpinEditMaxXValues=5\n\n[Custom]\nKey=kept as it is\n";
    QVERIFY(WriteFile("Settings.ini", graphOnly));
    TFormMain form;
    form.resize(1264, 580);
    form.move(10, 384);
    form.SaveSettings("Settings.ini");
    const QByteArray written = ReadFile("Settings.ini");
    // The old text ends in a line break, so the additional one before [Form] gives the blank line
    // between the sections.
    QVERIFY2(written.startsWith(graphOnly + "\n[Form]\nWidth=1264\n"), written.constData());
    // A key with an empty value is still written, here the port that was never set.
    QVERIFY(written.contains("\n\n[Settings]\nInterfacePort=\n"));
    QVERIFY(written.endsWith("UseDg=0\n"));
}

// The option is written only once it differs from its default or the file has it: a file that never
// used it keeps its bytes.
void TestFormMain::NewFileAtMidnightIsWrittenOnceUsed_data()
{
    // "before" is the file to load, "loaded" the state expected after loading, "set" the state the
    // operator leaves, and "after" the exact file expected from the save.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("never used, left off") << ExampleFile << false << false << ExampleFile;
    // The key goes to the end of [Settings], which is the last section of the example.
    QTest::newRow("never used, turned on")
        << ExampleFile << false << true << ExampleFile + "NewFileAtMidnight=-1\n";
    QTest::newRow("on, left on") << ExampleFile + "NewFileAtMidnight=-1\n"
                                 << true << true << ExampleFile + "NewFileAtMidnight=-1\n";
    // Once the key is in the file it stays, now with the value 0. Dropping it would also read back
    // as off, but the file would lose a line it had.
    QTest::newRow("on, turned off") << ExampleFile + "NewFileAtMidnight=-1\n"
                                    << true << false << ExampleFile + "NewFileAtMidnight=0\n";
    QTest::newRow("off in the file, left off") << ExampleFile + "NewFileAtMidnight=0\n"
                                               << false << false << ExampleFile + "NewFileAtMidnight=0\n";
}

void TestFormMain::NewFileAtMidnightIsWrittenOnceUsed()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, loaded);
    QFETCH(bool, set);
    QFETCH(QByteArray, after);
    TestWorkspace ws;
    QVERIFY(WriteFile("Settings.ini", before));
    TFormMain form;
    Ui::TFormMain& c = form.Controls();
    // The loaded state is checked before the box is set, or a wrong load would be hidden by the
    // next line.
    QCOMPARE(c.CheckBoxNewFileAtMidnight->isChecked(), loaded);
    c.CheckBoxNewFileAtMidnight->setChecked(set);
    form.SaveSettings("Settings.ini");
    QCOMPARE(ReadFile("Settings.ini"), after);
    QVERIFY(ws.Messages.isEmpty());
}

// A value counts as true if it is the word true in any case or a number such as 1 or -1, and as
// false for 0 or the word false. Quotes and blanks around it do not matter.
void TestFormMain::ReadsBooleans_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("checked");
    QTest::newRow("TRUE") << QByteArray("TRUE") << true;
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("-1") << QByteArray("-1") << true;
    QTest::newRow("0") << QByteArray("0") << false;
    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("quoted 0") << QByteArray("\"0\"") << false;
    QTest::newRow("blanks around") << QByteArray("   0   ") << false;
}

void TestFormMain::ReadsBooleans()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, checked);
    TestWorkspace ws;
    // ShowDetails is unchecked in the layout and true by default: both directions are seen.
    QVERIFY(WriteFile("Settings.ini", "[settings]\nshowdetails=" + value + "\nEnableGraph=" + value + "\n"));
    TFormMain form;
    QCOMPARE(form.Controls().CheckBoxShowDetails->isChecked(), checked);
    QCOMPARE(form.Controls().CheckBoxEnableGraph->isChecked(), checked);
    // A complaint about a value would be delivered by the event loop. Without this call the list
    // would be empty even if a value had been refused.
    QCoreApplication::processEvents();
    QVERIFY(ws.Messages.isEmpty());
}

// One bad value must not cost the operator the others. The file mixes good and bad keys so that
// values before, between and after the bad ones are all checked.
void TestFormMain::ConversionErrorGivesTheDefaultAndLoadingGoesOn()
{
    TestWorkspace ws;
    QVERIFY(
        WriteFile("Settings.ini",
                  "[Form]\nWidth=1000\n[Settings]\nInterfacePort=/dev/ttyS1\nFontSize=30\n"
                  "ShowDetails=yes\nEnableLogging=0\nOutputPath=/data/logs\nSaveEveryXMs=many\nUseDg=-1\n"));
    TFormMain form;
    Ui::TFormMain& c = form.Controls();
    // Keys before the bad ones are applied...
    QCOMPARE(form.width(), 1000);
    QCOMPARE(c.EditPort->text(), QStringLiteral("/dev/ttyS1"));
    QCOMPARE(c.SpinEditFontSize->value(), 30);
    // ...a bad one gets its default (the layout has ShowDetails unchecked and autosave 100)...
    QVERIFY(c.CheckBoxShowDetails->isChecked());
    QCOMPARE(c.SpinEditSaveEveryXEntries->value(), 1);
    // ...and those after it are read all the same.
    QVERIFY(!c.CheckBoxEnableLogging->isChecked());
    QVERIFY(c.CheckBoxEnableGraph->isChecked()); // missing: its default
    QCOMPARE(c.EditOutputPath->text(), QStringLiteral("/data/logs"));
    QVERIFY(c.CheckBoxUseDgOrGr->isChecked());
    // The remaining start-up steps ran, the link with the unit as loaded.
    QCOMPARE(form.Session().UnitText(), QStringLiteral("dg"));
    QVERIFY(c.GroupBoxSettings->isHidden());

    // The operator hears of both bad values in one message, once the event loop runs.
    QVERIFY(ws.Messages.isEmpty());
    QCoreApplication::processEvents();
    QCOMPARE(ws.Messages.size(), 1);
    const QString message = ws.Messages.first();
    QVERIFY2(message.contains(ws.FilePath("Settings.ini")), qPrintable(message));
    QVERIFY2(message.contains("ShowDetails") && message.contains("\"yes\""), qPrintable(message));
    QVERIFY2(message.contains("SaveEveryXMs") && message.contains("\"many\""), qPrintable(message));
    QVERIFY2(message.endsWith("The settings that could not be read take their default values."),
             qPrintable(message));
    // A second pass shows that the message was delivered once and is not queued again.
    QCoreApplication::processEvents();
    QCOMPARE(ws.Messages.size(), 1);

    // Saving writes back what the operator had, the defaults in place of the bad values.
    form.SaveSettings("Settings.ini");
    const QByteArray saved = ReadFile("Settings.ini");
    // The line breaks around the text make it match a whole line. Without the last one,
    // "SaveEveryXMs=1" would also be found in "SaveEveryXMs=100".
    for (const char* line : {"\nShowDetails=-1\n", "\nEnableLogging=0\n", "\nOutputPath=\"/data/logs\"\n",
                             "\nSaveEveryXMs=1\n", "\nUseDg=-1\n", "\nInterfacePort=/dev/ttyS1\n"})
        QVERIFY2(saved.contains(line), saved.constData());
}

void TestFormMain::ClampsAndUnquotesValues_data()
{
    // "line" is the only key in the file, "control" the object name of the widget that shows it,
    // and "expected" its content as text, for numbers as well.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("expected");
    QTest::newRow("font size above range") << QByteArray("FontSize=150") << "SpinEditFontSize"
                                           << "99";
    QTest::newRow("font size below range") << QByteArray("FontSize=-4") << "SpinEditFontSize"
                                           << "8";
    QTest::newRow("autosave zero") << QByteArray("SaveEveryXMs=0") << "SpinEditSaveEveryXEntries"
                                   << "1";
    QTest::newRow("autosave above range") << QByteArray("SaveEveryXMs=10000") << "SpinEditSaveEveryXEntries"
                                          << "9999";
    QTest::newRow("path in double quotes") << QByteArray("OutputPath=\"/data/logs\"") << "EditOutputPath"
                                           << "/data/logs";
    QTest::newRow("path in single quotes") << QByteArray("OutputPath='/data/logs'") << "EditOutputPath"
                                           << "/data/logs";
    QTest::newRow("path bare") << QByteArray("OutputPath=/data/logs") << "EditOutputPath"
                               << "/data/logs";
    // Quotes protect blanks inside them, while blanks at the end of a bare value are cut, as the
    // next row shows.
    QTest::newRow("quoted trailing blank kept")
        << QByteArray("OutputPath=\"/data/logs \"") << "EditOutputPath"
        << "/data/logs ";
    QTest::newRow("bare trailing blank dropped") << QByteArray("OutputPath=/data/logs  ") << "EditOutputPath"
                                                 << "/data/logs";
    QTest::newRow("empty port stays empty") << QByteArray("InterfacePort=") << "EditPort"
                                            << "";
    // Blanks around the equals sign belong to neither the key nor the value.
    QTest::newRow("port") << QByteArray("InterfacePort = COM3") << "EditPort"
                          << "COM3";
    // Quotes are removed only as a pair, so a single one at the start is part of the value.
    QTest::newRow("one quote is kept") << QByteArray("InterfacePort=\"COM3") << "EditPort"
                                       << "\"COM3";
}

void TestFormMain::ClampsAndUnquotesValues()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, control);
    QFETCH(QString, expected);
    TestWorkspace ws;
    QVERIFY(WriteFile("Settings.ini", "[Settings]\n" + line + "\n"));
    TFormMain form;
    QWidget* widget = form.findChild<QWidget*>(control);
    QVERIFY(widget);
    // The type of the widget found decides how its content is read. Whatever is not a spin box has
    // to be a line edit, since the other branch uses the cast without asking.
    if (auto* spin = qobject_cast<QSpinBox*>(widget))
        QCOMPARE(QString::number(spin->value()), expected);
    else
        QCOMPARE(qobject_cast<QLineEdit*>(widget)->text(), expected);
    QCoreApplication::processEvents();
    // Numbers out of range are cut to the nearest limit without a message, unlike text that is no
    // number at all.
    QVERIFY(ws.Messages.isEmpty());
}

// A directory in the file's place makes reading fail although the name exists. Both the main and
// the graph window meet it while CreateForms() runs, and they must share one report.
void TestFormMain::UnreadableSettingsFileIsReportedOnce()
{
    TestWorkspace ws;
    QVERIFY(QDir().mkdir("Settings.ini")); // exists, cannot be read as a file
    CreateForms();
    Ui::TFormMain& c = FormMain->Controls();
    // Every key has its default, as without a file; the remaining start-up steps ran.
    QCOMPARE(c.EditPort->text(), QString());
    QCOMPARE(c.SpinEditFontSize->value(), 8);
    QCOMPARE(FormMain->size(), QSize(800, 600));
    QCOMPARE(FormMain->Session().Status(), thJustCreated);
    QCOMPARE(c.EditOutputPath->text(), QDir::currentPath() + "/");
    QVERIFY(c.GroupBoxSettings->isHidden());
    QVERIFY(FormGraph && FormAbout);

    QCoreApplication::processEvents();
    // Both windows failed on the same file; the operator is told once.
    QCOMPARE(ws.Messages.size(), 1);
    QVERIFY2(ws.Messages.first().startsWith("Cannot read the settings file \"" + ws.FilePath("Settings.ini") +
                                            "\": "),
             qPrintable(ws.Messages.first()));
    DestroyForms();
}

void TestFormMain::DamagedSettingsFile_data()
{
    // The kind selects how DamagedSettingsFile prepares the path; a new row needs a matching
    // branch there.
    QTest::addColumn<QString>("kind");
    // The start-up message's beginning, %1 standing for the file's path; empty when there is none.
    QTest::addColumn<QString>("message");
    QTest::newRow("binary garbage") << "garbage" << QString();
    QTest::newRow("near the size limit") << "huge" << QString();
    QTest::newRow("over the size limit") << "too large"
                                         << "The settings file \"%1\" is larger than 1 MiB, ";
    QTest::newRow("link in a circle") << "loop"
                                      << "Cannot read the settings file \"%1\": ";
    QTest::newRow("read fails") << "read fails"
                                << "Cannot read the settings file \"%1\": ";
    QTest::newRow("pipe") << "pipe"
                          << "Cannot read the settings file \"%1\": it is not a regular file.";
}

// Both windows start with the defaults for what they could not read and the operator is told once.
// Closing them saves into a readable file without losing a byte of what it held, and leaves an
// unreadable one alone.
void TestFormMain::DamagedSettingsFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    TestWorkspace ws;
    const QString path = ws.FilePath("Settings.ini");
    QByteArray kept; // the start of a readable file, which every save must keep as it is
    if (kind == "garbage") {
        // Garbage() holds no section header, so nothing in it can be taken for a setting and the
        // windows start with their defaults.
        kept = Garbage(64 * 1024);
        QVERIFY(WriteFile(path, kept));
    } else if (kind == "huge") {
        // Room is left for the keys both saves add, so the second save still reads the file.
        kept = Junk(IniFile::MaxFileSize - 4096);
        QVERIFY(WriteFile(path, kept + "\n[Settings]\nInterfacePort=/dev/ttyS3\n"));
    } else if (kind == "too large") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("[Settings]\nInterfacePort=/dev/ttyS3\n") > 0);
        // One byte above the limit is enough for the file to be refused, so this also fixes the
        // limit itself as still allowed.
        QVERIFY(file.resize(IniFile::MaxFileSize + 1)); // sparse: costs no disk space
    } else if (kind == "loop") {
        // The link points to itself, so opening it fails with an error from the system instead of
        // finding no file.
        QVERIFY(QFile::link(path, path));
    } else if (kind == "read fails") {
        // Opening works; reading the unmapped first page fails, for root too.
        QVERIFY(QFile::link("/proc/self/mem", path));
    } else if (kind == "pipe") {
        // Opening a pipe for reading normally waits until someone writes to it. The kind of file
        // has to be found out first, or the program would hang at its start.
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    }
    const QFileInfo before(path);

    CreateForms();
    // A failed check returns from the function at once. The guard destroys the forms on that way
    // out too, so the next row starts without them.
    const auto destroyForms = qScopeGuard(&DestroyForms);
    Ui::TFormMain& c = FormMain->Controls();
    // The file that is too large holds a port as well, but it is refused as a whole, so the field
    // stays empty. Only the "huge" kind delivers its port.
    QCOMPARE(c.EditPort->text(), kind == "huge" ? QStringLiteral("/dev/ttyS3") : QString());
    QCOMPARE(c.SpinEditFontSize->value(), 8);
    QCOMPARE(FormMain->size(), QSize(800, 600));
    QVERIFY(c.CheckBoxShowDetails->isChecked());
    QCOMPARE(FormGraph->Controls().SpinEditMaxXValues->value(), 100);
    QCoreApplication::processEvents();
    if (message.isEmpty()) {
        QVERIFY2(ws.Messages.isEmpty(), qPrintable(ws.Messages.join("\n")));
    } else {
        QCOMPARE(ws.Messages.size(), 1);
        QVERIFY2(ws.Messages.first().startsWith(message.arg(path)), qPrintable(ws.Messages.first()));
    }
    // Clearing here separates the report on loading from those on saving, which are counted on
    // their own below.
    ws.Messages.clear();

    c.EditPort->setText("/dev/ttyUSB7");
    // The graph window saves on closing and the main window after it, both into the same file. The
    // second save therefore reads what the first one wrote.
    FormGraph->show();
    QVERIFY(FormGraph->close());
    FormMain->show();
    QVERIFY(FormMain->close());
    // kept is filled for the two readable kinds alone, so it tells which outcome to expect.
    if (!kept.isEmpty()) {
        const QByteArray saved = ReadFile(path);
        QVERIFY(saved.startsWith(kept));
        QVERIFY(saved.contains("\nInterfacePort=/dev/ttyUSB7\n"));
        // The graph window's section is still there after the main window's save, so neither save
        // overwrote the other's.
        QVERIFY(saved.contains("\n[FormGraph]\n"));
        QVERIFY2(ws.Messages.isEmpty(), qPrintable(ws.Messages.join("\n")));
    } else {
        // Both saves were refused, each with its message, and the file is as it was.
        QCOMPARE(ws.Messages.size(), 2);
        for (const QString& text : ws.Messages)
            QVERIFY2(text.contains(message.arg(path)) && text.contains("not saved"), qPrintable(text));
        const QFileInfo after(path);
        QCOMPARE(after.isSymLink(), before.isSymLink());
        QCOMPARE(after.symLinkTarget(), before.symLinkTarget());
        QCOMPARE(after.size(), before.size());
        if (kind == "too large")
            QVERIFY(ReadFile(path).startsWith("[Settings]\nInterfacePort=/dev/ttyS3\n"));
    }
}

// A save that fails halfway must not cost the old settings. The window still closes, the operator
// gets one message, and the directory holds nothing but the old file.
void TestFormMain::SaveStoppedByTheFileSizeLimitLeavesTheOldFileWhole()
{
    TestWorkspace ws;
    const QByteArray old = "[Custom]\nKey=kept\n\n" + ExampleFile;
    QVERIFY(WriteFile("Settings.ini", old));
    TFormMain form;
    form.show();
    // The path alone needs 2000 bytes, while the limit below allows only 100 more than the old
    // file has. The write is bound to fail before the new content is complete.
    form.Controls().EditOutputPath->setText(QString(2000, u'x')); // the new file would be larger
    {
        // Root writes anywhere; only the file size limit stops it.
        FileSizeLimit limit(rlim_t(old.size() + 100));
        QVERIFY(limit.IsApplied());
        QVERIFY(form.close());
    }
    QCOMPARE(ReadFile("Settings.ini"), old);
    QCOMPARE(ws.Messages.size(), 1);
    QVERIFY2(
        ws.Messages.first().startsWith("The settings were not saved.\n\nCannot write the settings file \"" +
                                       ws.FilePath("Settings.ini") + "\": "),
        qPrintable(ws.Messages.first()));
    // No temporary file is left behind.
    QCOMPARE(QDir(ws.Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"Settings.ini"});
}

void TestFormMain::EnableRule_data()
{
    // The first two columns are the check boxes, the last two what they enable. Logging alone
    // decides over the logging controls; the directory field and its button are enabled if either
    // box is checked. With the graph alone, the directory can be chosen while the autosave count
    // cannot.
    QTest::addColumn<bool>("logging");
    QTest::addColumn<bool>("graph");
    QTest::addColumn<bool>("loggingControls");
    QTest::addColumn<bool>("directoryControls");
    QTest::newRow("logging and graph") << true << true << true << true;
    QTest::newRow("logging only") << true << false << true << true;
    QTest::newRow("graph only") << false << true << false << true;
    QTest::newRow("neither") << false << false << false << false;
}

void TestFormMain::EnableRule()
{
    QFETCH(bool, logging);
    QFETCH(bool, graph);
    QFETCH(bool, loggingControls);
    QFETCH(bool, directoryControls);
    TestWorkspace ws;
    TFormMain form;
    Ui::TFormMain& c = form.Controls();
    // Go through the opposite state first, so the last change is a real one.
    for (const bool on : {!logging, logging})
        c.CheckBoxEnableLogging->setChecked(on);
    for (const bool on : {!graph, graph})
        c.CheckBoxEnableGraph->setChecked(on);
    // The label of the output path follows the logging box, unlike the field and the button beside
    // it, which are checked further down.
    QCOMPARE(c.LabelOutputPath->isEnabled(), loggingControls);
    QCOMPARE(c.LabelAutoSaveEveryX->isEnabled(), loggingControls);
    QCOMPARE(c.SpinEditSaveEveryXEntries->isEnabled(), loggingControls);
    QCOMPARE(c.LabelEntries->isEnabled(), loggingControls);
    QCOMPARE(c.CheckBoxNewFileAtMidnight->isEnabled(), loggingControls);
    QCOMPARE(c.EditOutputPath->isEnabled(), directoryControls);
    QCOMPARE(c.ButtonOutputPath->isEnabled(), directoryControls);
    // The rule never touches the check boxes themselves.
    QCOMPARE(c.CheckBoxEnableLogging->isChecked(), logging);
    QCOMPARE(c.CheckBoxEnableGraph->isChecked(), graph);
}

// The rule must also hold right after loading, without a click. Both keys are 0, so every control
// it governs has to be disabled as soon as the window is built.
void TestFormMain::EnableRuleRunsWhileLoading()
{
    TestWorkspace ws;
    QVERIFY(WriteFile("Settings.ini", "[Settings]\nEnableLogging=0\nEnableGraph=0\n"));
    TFormMain form;
    Ui::TFormMain& c = form.Controls();
    for (QWidget* w :
         {static_cast<QWidget*>(c.LabelOutputPath), static_cast<QWidget*>(c.LabelAutoSaveEveryX),
          static_cast<QWidget*>(c.SpinEditSaveEveryXEntries), static_cast<QWidget*>(c.LabelEntries),
          static_cast<QWidget*>(c.CheckBoxNewFileAtMidnight), static_cast<QWidget*>(c.EditOutputPath),
          static_cast<QWidget*>(c.ButtonOutputPath)})
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
}

// Checks that the display takes its size from the spin box, whose range applies first: 150 becomes
// 99 in the box, and 99 is also what the font gets. The bold style must outlive the change of
// size.
void TestFormMain::FontSizeChangesTheDisplay()
{
    TestWorkspace ws;
    TFormMain form;
    Ui::TFormMain& c = form.Controls();
    c.SpinEditFontSize->setValue(40);
    QCOMPARE(c.LabelScreen->font().pointSize(), 40);
    QVERIFY(c.LabelScreen->font().bold());
    c.SpinEditFontSize->setValue(150);
    QCOMPARE(c.SpinEditFontSize->value(), 99);
    QCOMPARE(c.LabelScreen->font().pointSize(), 99);
}

// UseDgOrGr() answers from the box as it is now, so a change by the operator is seen at once and
// not only after the next load.
void TestFormMain::UnitFollowsTheCheckBox()
{
    TestWorkspace ws;
    QVERIFY(WriteFile("Settings.ini", "[Settings]\nUseDg=true\n"));
    TFormMain form;
    QCOMPARE(form.UseDgOrGr(), QStringLiteral("dg"));
    form.Controls().CheckBoxUseDgOrGr->setChecked(false);
    QCOMPARE(form.UseDgOrGr(), QStringLiteral("gr"));
}

void TestFormMain::DirectoryChooser_data()
{
    // An empty answer is what the chooser gives when it is cancelled, and the path in the field
    // must then stay as it was.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expected");
    QTest::newRow("chosen") << "/srv/pourvex logs"
                            << "/srv/pourvex logs";
    QTest::newRow("cancelled") << ""
                               << "/data/logs";
}

void TestFormMain::DirectoryChooser()
{
    QFETCH(QString, answer);
    QFETCH(QString, expected);
    TestWorkspace ws;
    TFormMain form;
    form.Controls().EditOutputPath->setText("/data/logs");
    QStringList titles;
    // The handler takes the place of the real dialog, which would wait for a user. It refers to
    // local variables of this test and must not be called after the test has ended.
    SetSelectDirectoryHandler([&](const QString& title) {
        titles.append(title);
        return answer;
    });
    form.Controls().ButtonOutputPath->click();
    // A list with one entry checks the title and also that one click asks exactly once.
    QCOMPARE(titles, QStringList{"Select Ouput Directory"});
    QCOMPARE(form.Controls().EditOutputPath->text(), expected);
}

void TestFormMain::ShowGraphAndInfoShowOneWindowEach()
{
    TestWorkspace ws;
    CreateForms();
    FormMain->show();
    // The second round acts on windows that are already open; it must show the same ones again,
    // not build new ones.
    for (int i = 0; i < 2; ++i) {
        FormMain->ButtonShowGraphClick(); // the button itself is enabled by connecting
        FormMain->Controls().BitBtnInfo->click();
    }
    QVERIFY(FormGraph->isVisible());
    QVERIFY(FormAbout->isVisible());
    int graphs = 0;
    int abouts = 0;
    // The list of top-level widgets includes hidden ones, so a surplus window would be counted
    // even if it were never shown. Each comparison adds 0 or 1.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        graphs += qobject_cast<TFormGraph*>(w) != nullptr;
        abouts += qobject_cast<TFormAbout*>(w) != nullptr;
    }
    QCOMPARE(graphs, 1);
    QCOMPARE(abouts, 1);

    // Closing them only hides them; the program goes on.
    QSignalSpy closed(FormMain, &TFormMain::Closed);
    QVERIFY(FormAbout->close());
    QVERIFY(FormGraph->close());
    QVERIFY(!FormAbout->isVisible());
    QVERIFY(!FormGraph->isVisible());
    QVERIFY(FormMain->isVisible());
    QCOMPARE(closed.count(), 0);
    // Showing the window again after it was closed proves that closing did not delete it.
    FormMain->Controls().BitBtnInfo->click();
    QVERIFY(FormAbout->isVisible());
    DestroyForms();
}

// While the session is connected the window refuses to close, tells the operator why in the first
// status panel, and neither saves nor emits Closed. Once disconnected it closes normally.
void TestFormMain::RefusesToCloseWhileConnected()
{
    TestWorkspace ws;
    TFormMain form;
    QSignalSpy closed(&form, &TFormMain::Closed);
    form.show();
    // The pseudo terminal stands in for the device's serial port, so a connection can be opened
    // without hardware.
    PseudoTerminal pty;
    QVERIFY(pty.IsOpen());
    form.Controls().EditPort->setText(pty.Path());
    form.Controls().CheckBoxEnableLogging->setChecked(false);
    // The mouse click reaches the button as a user's would, so the test also fails if the button
    // is disabled.
    QTest::mouseClick(form.Controls().ButtonConnectDisconnect, Qt::LeftButton);
    QVERIFY(form.Session().Connected());
    QVERIFY(!form.close());
    QVERIFY(form.isVisible());
    QCOMPARE(form.StatusPanelText(0), QStringLiteral("Status : DISCONNECT the device!"));
    QCOMPARE(closed.count(), 0);
    // The refused close wrote no settings file; saving belongs to the close that succeeds.
    QVERIFY(!QFile::exists("Settings.ini"));

    QTest::mouseClick(form.Controls().ButtonConnectDisconnect, Qt::LeftButton);
    // Disconnecting does not have to be finished when the click returns. The macro keeps the event
    // loop running until the session has ended, for five seconds at most.
    QTRY_VERIFY_WITH_TIMEOUT(!form.Session().Connected(), 5000);
    QVERIFY(form.close());
    QCOMPARE(closed.count(), 1);
}

// An accepted close does two things: it writes the settings, and it emits Closed exactly once.
void TestFormMain::ClosingSavesSettingsAndEnds()
{
    TestWorkspace ws;
    TFormMain form;
    QSignalSpy closed(&form, &TFormMain::Closed);
    form.Controls().EditPort->setText("/dev/ttyACM0");
    form.show();
    QVERIFY(form.close());
    QCOMPARE(closed.count(), 1);
    QVERIFY(ReadFile("Settings.ini").contains("\nInterfacePort=/dev/ttyACM0\n"));
    QVERIFY(ws.Messages.isEmpty());
}

void TestFormMain::UnwritableSettingsFileDoesNotStopClosing()
{
    TestWorkspace ws;
    TFormMain form;
    QSignalSpy closed(&form, &TFormMain::Closed);
    // The directory is made after the window has loaded its defaults, so reading finds no file and
    // reports nothing. The single message counted below comes from the save.
    QVERIFY(QDir().mkdir("Settings.ini"));
    form.show();
    // Closing succeeds although the save fails; otherwise an operator with a bad settings path
    // could never leave the program.
    QVERIFY(form.close());
    QCOMPARE(closed.count(), 1);
    QCOMPARE(ws.Messages.size(), 1);
    QVERIFY2(ws.Messages.first().contains(ws.FilePath("Settings.ini")), qPrintable(ws.Messages.first()));
}

// CreateForms() builds the windows without showing them. The graph and the information window must
// remain hidden until they are asked for, even once the main window is on the screen.
void TestFormMain::StartUpShowsTheMainWindowAlone()
{
    TestWorkspace ws;
    CreateForms();
    FormMain->show();
    QVERIFY(QTest::qWaitForWindowExposed(FormMain));
    QVERIFY(!FormGraph->isVisible());
    QVERIFY(!FormAbout->isVisible());
    QSignalSpy closed(FormMain, &TFormMain::Closed);
    QVERIFY(FormMain->close());
    QCOMPARE(closed.count(), 1);
    DestroyForms();
}

// Updates are collected and shown in one later step, so the operator never sees the code of one
// record beside the row of another.
void TestFormMain::NewsOfRecordsReachTheScreenTogether()
{
    TestWorkspace ws;
    TFormMain form;
    Ui::TFormMain& c = form.Controls();
    LogRow::Row row;
    row.fill(QStringLiteral("cell"));

    // What one record brings is shown a little later, all of it in the same presentation.
    form.PresentCode(QStringLiteral("Code : #1 [valid]"));
    form.PresentScreen(QStringLiteral("AUTOFILL"));
    form.ListViewLogModel().AppendRow(row);
    form.PresentLogRows();
    // Directly after the calls nothing has changed yet, not even the model's row count, although a
    // row was appended.
    QCOMPARE(form.StatusPanelText(1), QStringLiteral("Code"));
    QCOMPARE(form.ListViewLogModel().rowCount(), 0);
    // Only the first check waits. The two after it look at once, so they fail if the screen text
    // or the row arrives in a later step than the code.
    QTRY_COMPARE(form.StatusPanelText(1), QStringLiteral("Code : #1 [valid]"));
    QCOMPARE(c.LabelScreen->text(), QStringLiteral("AUTOFILL"));
    QCOMPARE(form.ListViewLogModel().rowCount(), 1);

    // Rows alone are shown too.
    form.ListViewLogModel().AppendRow(row);
    form.PresentLogRows();
    QTRY_COMPARE(form.ListViewLogModel().rowCount(), 2);
}

// Counts the events of one kind an object receives.
class EventCounter : public QObject
{
public:
    // The counter registers itself as an event filter on the watched object, which must exist when
    // the counter is built. Qt takes the filter out again when the counter is destroyed.
    EventCounter(QObject* watched, QEvent::Type type) : Type(type) { watched->installEventFilter(this); }
    int Count = 0;
    // The regions add up over all paint events and are in the coordinates of the watched widget.
    QRegion Painted; // of paint events

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != Type)
            return false;
        ++Count;
        // The event's type equals Type at this point, so with Paint the object is a QPaintEvent
        // and the cast holds.
        if (Type == QEvent::Paint)
            Painted += static_cast<QPaintEvent*>(event)->region();
        // Returning false lets the event go on to the watched object; true would swallow it and
        // the widget would not paint.
        return false;
    }

private:
    QEvent::Type Type;
};

void TestFormMain::TextPanelsRepaintAlone_data()
{
    // The values are object names, by which the test finds the panel in the window.
    QTest::addColumn<QString>("panel");
    QTest::newRow("last line") << QStringLiteral("StatusPanel1");
    QTest::newRow("mirrored display") << QStringLiteral("LabelScreen");
}

// The texts that change with every record repaint their own panel and lay nothing out anew.
void TestFormMain::TextPanelsRepaintAlone()
{
    QFETCH(QString, panel);
    TestWorkspace ws;
    TFormMain form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* text = form.findChild<TextPanel*>(panel);
    QVERIFY(text);
    QWidget* parent = text->parentWidget();
    // Grabbing a widget makes it paint. The picture is taken before the counters exist, so that
    // this painting is not counted.
    const QImage before = text->grab().toImage();
    const int minimumWidth = form.minimumSizeHint().width();
    EventCounter relayouts(parent, QEvent::LayoutRequest);
    EventCounter parentPaints(parent, QEvent::Paint);
    EventCounter panelPaints(text, QEvent::Paint);

    // A new text with every record, some far wider than the window.
    QString last;
    for (int i = 0; i < 20; ++i) {
        // Even numbers give 10 digits and odd ones 400, so the length changes with every step. The
        // last text, for i = 19, is a long one.
        last = QStringLiteral("#%1,%2").arg(i).arg(QString(i % 2 ? 400 : 10, u'7'));
        // The status panel is set through the window's own method, as records do it, while the
        // display is set directly.
        if (panel == QLatin1String("StatusPanel1"))
            form.SetStatusPanelText(1, last);
        else
            text->setText(last);
        QCoreApplication::processEvents();
    }
    // Several changes may be merged into one repaint, so the test asks for at least one and not
    // for twenty.
    QTRY_VERIFY(panelPaints.Count > 0);
    // The parent is not laid out anew (nor, so, anything around it), nor repainted beyond the panel.
    QCOMPARE(relayouts.Count, 0);
    // The panel's geometry is in its parent's coordinates, as is the painted region. What is left
    // after the subtraction would be parent area repainted for no reason.
    QVERIFY(parentPaints.Painted.subtracted(text->geometry()).isEmpty());
    // A text of 400 digits must not raise the window's minimum width, or the window would grow
    // with what the device sends.
    QCOMPARE(form.minimumSizeHint().width(), minimumWidth);
    QCOMPARE(text->text(), last);
    QVERIFY(text->grab().toImage() != before); // the text is drawn
}

// Creates the main function with the application object and runs the class. The moc file is
// included after it because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestFormMain)
#include "tst_FormMain.moc"
