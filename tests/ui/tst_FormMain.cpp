#include <QCheckBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>

#include "LogTableModel.h"
#include "Startup.h"
#include "UiTestSupport.h"
#include "UnitAbout.h"
#include "UnitGraph.h"
#include "UnitMain.h"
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

class TestFormMain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void StartsWithDefaultsWithoutSettingsFile();
    void LayoutSizesAndFonts();
    void ToggleFoldsThenUnfolds();
    void UnfoldedSettingsStartHidden();
    void SavesTheExampleFile();
    void ReadsTheExampleFileBack();
    void KeepsUnknownSectionsWhenSaving();
    void ReadsBooleans_data();
    void ReadsBooleans();
    void ConversionErrorStopsLoadingAndStartUpGoesOn();
    void ClampsAndUnquotesValues_data();
    void ClampsAndUnquotesValues();
    void UnreadableSettingsFileIsReportedOnce();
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
};

void TestFormMain::StartsWithDefaultsWithoutSettingsFile()
{
    TestWorkspace ws;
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
    QCOMPARE(c.EditOutputPath->text(), QDir::currentPath() + "/");
    QCOMPARE(form.SettingsWidth(), 34);
    QCOMPARE(c.PanelTopRight->width(), 34);
    QCOMPARE(c.BitBtnToggleSettings->text(), QStringLiteral(">>"));
    QCOMPARE(c.BitBtnToggleSettings->toolTip(), QStringLiteral("Show settings"));
    QVERIFY(c.GroupBoxSettings->isHidden());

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
    QCOMPARE(c.LabelScreen->textFormat(), Qt::PlainText);

    QVERIFY(!form.Connected);
    QCOMPARE(form.ReadTimeout, 1);
    QCOMPARE(form.UseDgOrGr(), QStringLiteral("gr"));
    QCOMPARE(QLocale().decimalPoint(), QStringLiteral("."));
    QCOMPARE(form.ListViewLogModel().rowCount(), 0);
    QVERIFY(ws.Messages.isEmpty());
    QVERIFY(!QFile::exists(ws.FilePath("Settings.ini"))); // loading never writes
}

void TestFormMain::LayoutSizesAndFonts()
{
    TestWorkspace ws;
    TFormMain form;
    Ui::TFormMain& c = form.Controls();
    form.resize(1264, 580);
    form.show();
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
    QCOMPARE(c.EditPort->width(), 92);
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
    QCOMPARE(c.CheckBoxUseDgOrGr->toolTip(),
             QStringLiteral("Useful for the peristaltic model. \r\n"
                            "You have to restart the datalogger in order to take place this change"));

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
    const int widths[] = {220, 80, 100, 120, 100, 120, 80, 80, 80, 280};
    QCOMPARE(c.ListViewLog->model()->columnCount(), 10);
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(c.ListViewLog->model()->headerData(i, Qt::Horizontal).toString(), captions[i]);
        QCOMPARE(c.ListViewLog->columnWidth(i), widths[i]);
    }
    QCOMPARE(c.ListViewLog->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(c.ListViewLog->selectionBehavior(), QAbstractItemView::SelectRows);

    // Status panels: 0 at least 220 wide, 1 takes the rest.
    QLabel* panel0 = c.StatusBar->findChild<QLabel*>("StatusPanel0");
    QLabel* panel1 = c.StatusBar->findChild<QLabel*>("StatusPanel1");
    QVERIFY(panel0 && panel1);
    QVERIFY(panel0->width() >= 220);
    QVERIFY(panel1->width() >= 50);
    QVERIFY(panel1->x() > panel0->x());
}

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

void TestFormMain::SavesTheExampleFile()
{
    TestWorkspace ws;
    TFormMain form;
    Ui::TFormMain& c = form.Controls();
    form.resize(1264, 580);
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
    QCOMPARE(written.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(written[i], expected[i]);
}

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
    QVERIFY2(written.startsWith(graphOnly + "\n[Form]\nWidth=1264\n"), written.constData());
    QVERIFY(written.contains("\n\n[Settings]\nInterfacePort=\n"));
    QVERIFY(written.endsWith("UseDg=0\n"));
}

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
    QCoreApplication::processEvents();
    QVERIFY(ws.Messages.isEmpty());
}

void TestFormMain::ConversionErrorStopsLoadingAndStartUpGoesOn()
{
    TestWorkspace ws;
    QVERIFY(WriteFile("Settings.ini",
                      "[Form]\nWidth=1000\n[Settings]\nInterfacePort=/dev/ttyS1\nFontSize=30\n"
                      "ShowDetails=yes\nEnableLogging=0\nOutputPath=/data/logs\nUseDg=-1\n"));
    TFormMain form;
    Ui::TFormMain& c = form.Controls();
    // Keys before the bad one are applied...
    QCOMPARE(form.width(), 1000);
    QCOMPARE(c.EditPort->text(), QStringLiteral("/dev/ttyS1"));
    QCOMPARE(c.SpinEditFontSize->value(), 30);
    // ...the bad one and those after it are not read: the controls keep their layout values.
    QVERIFY(!c.CheckBoxShowDetails->isChecked());
    QVERIFY(c.CheckBoxEnableLogging->isChecked());
    QVERIFY(!c.CheckBoxEnableGraph->isChecked());
    QVERIFY(!c.CheckBoxUseDgOrGr->isChecked());
    QCOMPARE(c.SpinEditSaveEveryXEntries->value(), 100);
    // The remaining start-up steps ran.
    QCOMPARE(form.ReadTimeout, 1);
    QVERIFY(c.GroupBoxSettings->isHidden());
    QCOMPARE(c.EditOutputPath->text(), QDir::currentPath() + "/");

    // The operator hears of it once the event loop runs, not during the window's creation.
    QVERIFY(ws.Messages.isEmpty());
    QCoreApplication::processEvents();
    QCOMPARE(ws.Messages.size(), 1);
    const QString message = ws.Messages.first();
    QVERIFY2(message.contains(ws.FilePath("Settings.ini")), qPrintable(message));
    QVERIFY2(message.contains("ShowDetails"), qPrintable(message));
    QVERIFY2(message.contains("\"yes\""), qPrintable(message));
    QCoreApplication::processEvents();
    QCOMPARE(ws.Messages.size(), 1);
}

void TestFormMain::ClampsAndUnquotesValues_data()
{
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
    QTest::newRow("quoted trailing blank kept")
        << QByteArray("OutputPath=\"/data/logs \"") << "EditOutputPath"
        << "/data/logs ";
    QTest::newRow("bare trailing blank dropped") << QByteArray("OutputPath=/data/logs  ") << "EditOutputPath"
                                                 << "/data/logs";
    QTest::newRow("empty port stays empty") << QByteArray("InterfacePort=") << "EditPort"
                                            << "";
    QTest::newRow("port") << QByteArray("InterfacePort = COM3") << "EditPort"
                          << "COM3";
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
    if (auto* spin = qobject_cast<QSpinBox*>(widget))
        QCOMPARE(QString::number(spin->value()), expected);
    else
        QCOMPARE(qobject_cast<QLineEdit*>(widget)->text(), expected);
    QCoreApplication::processEvents();
    QVERIFY(ws.Messages.isEmpty());
}

void TestFormMain::UnreadableSettingsFileIsReportedOnce()
{
    TestWorkspace ws;
    QVERIFY(QDir().mkdir("Settings.ini")); // exists, cannot be read as a file
    CreateForms();
    Ui::TFormMain& c = FormMain->Controls();
    // No key applied: the layout's values stay; the remaining start-up steps ran.
    QCOMPARE(c.EditPort->text(), QStringLiteral("COM1"));
    QCOMPARE(c.SpinEditFontSize->value(), 20);
    QCOMPARE(FormMain->size(), QSize(1264, 580));
    QCOMPARE(FormMain->ReadTimeout, 1);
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

void TestFormMain::EnableRule_data()
{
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
    QCOMPARE(c.LabelOutputPath->isEnabled(), loggingControls);
    QCOMPARE(c.LabelAutoSaveEveryX->isEnabled(), loggingControls);
    QCOMPARE(c.SpinEditSaveEveryXEntries->isEnabled(), loggingControls);
    QCOMPARE(c.LabelEntries->isEnabled(), loggingControls);
    QCOMPARE(c.EditOutputPath->isEnabled(), directoryControls);
    QCOMPARE(c.ButtonOutputPath->isEnabled(), directoryControls);
    // The rule never touches the check boxes themselves.
    QCOMPARE(c.CheckBoxEnableLogging->isChecked(), logging);
    QCOMPARE(c.CheckBoxEnableGraph->isChecked(), graph);
}

void TestFormMain::EnableRuleRunsWhileLoading()
{
    TestWorkspace ws;
    QVERIFY(WriteFile("Settings.ini", "[Settings]\nEnableLogging=0\nEnableGraph=0\n"));
    TFormMain form;
    Ui::TFormMain& c = form.Controls();
    for (QWidget* w :
         {static_cast<QWidget*>(c.LabelOutputPath), static_cast<QWidget*>(c.LabelAutoSaveEveryX),
          static_cast<QWidget*>(c.SpinEditSaveEveryXEntries), static_cast<QWidget*>(c.LabelEntries),
          static_cast<QWidget*>(c.EditOutputPath), static_cast<QWidget*>(c.ButtonOutputPath)})
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
}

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
    SetSelectDirectoryHandler([&](const QString& title) {
        titles.append(title);
        return answer;
    });
    form.Controls().ButtonOutputPath->click();
    QCOMPARE(titles, QStringList{"Select Ouput Directory"});
    QCOMPARE(form.Controls().EditOutputPath->text(), expected);
}

void TestFormMain::ShowGraphAndInfoShowOneWindowEach()
{
    TestWorkspace ws;
    CreateForms();
    FormMain->show();
    for (int i = 0; i < 2; ++i) {
        FormMain->ButtonShowGraphClick(); // the button itself is enabled by connecting
        FormMain->Controls().BitBtnInfo->click();
    }
    QVERIFY(FormGraph->isVisible());
    QVERIFY(FormAbout->isVisible());
    int graphs = 0;
    int abouts = 0;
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
    FormMain->Controls().BitBtnInfo->click();
    QVERIFY(FormAbout->isVisible());
    DestroyForms();
}

void TestFormMain::RefusesToCloseWhileConnected()
{
    TestWorkspace ws;
    TFormMain form;
    QSignalSpy closed(&form, &TFormMain::Closed);
    form.show();
    form.Connected = true;
    QVERIFY(!form.close());
    QVERIFY(form.isVisible());
    QCOMPARE(form.StatusPanelText(0), QStringLiteral("Status : DISCONNECT the device!"));
    QCOMPARE(closed.count(), 0);
    QVERIFY(!QFile::exists("Settings.ini"));

    form.Connected = false;
    QVERIFY(form.close());
    QCOMPARE(closed.count(), 1);
}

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
    QVERIFY(QDir().mkdir("Settings.ini"));
    form.show();
    QVERIFY(form.close());
    QCOMPARE(closed.count(), 1);
    QCOMPARE(ws.Messages.size(), 1);
    QVERIFY2(ws.Messages.first().contains(ws.FilePath("Settings.ini")), qPrintable(ws.Messages.first()));
}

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

QTEST_MAIN(TestFormMain)
#include "tst_FormMain.moc"
