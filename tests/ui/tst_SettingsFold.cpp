// The main window widens with its unfolded settings area, so the mirrored display and the key
// buttons keep their width, within a screen wider than the window (the offscreen platform with a
// 1600 x 1000 screen), and gives the width back when the area folds again.

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "UiTestSupport.h"
#include "UnitMain.h"
#include "WindowGrowth.h"
#include "ui_UnitMain.h"

namespace {

constexpr int Wait = 5000; // ms
const QRect Screen(0, 0, 1600, 1000);
constexpr int Unfolding = 750 - 34; // the settings area's width unfolded, less the folded toggle

// Unfolds the area that starts folded with the caption ">>" (the first click only changes the caption).
void Unfold(TFormMain& form)
{
    for (int i = 0; i < 2 && form.Controls().GroupBoxSettings->isHidden(); ++i)
        form.BitBtnToggleSettingsClick();
}

} // namespace

class TestSettingsFold : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void TheScreenIsWide()
    {
        QCOMPARE(QApplication::primaryScreen()->availableGeometry(), Screen);
    }

    void WidenedWithinTheScreen_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<int>("extra");
        QTest::addColumn<QRect>("widened");
        QTest::newRow("room to the right") << QRect(50, 40, 800, 600) << 716 << QRect(50, 40, 1516, 600);
        QTest::newRow("moves left for it") << QRect(700, 40, 800, 600) << 716 << QRect(84, 40, 1516, 600);
        QTest::newRow("as wide as the screen") << QRect(300, 40, 1200, 600) << 716 << QRect(0, 40, 1600, 600);
        QTest::newRow("already as wide") << QRect(0, 40, 1600, 600) << 716 << QRect(0, 40, 1600, 600);
        QTest::newRow("wider than the screen") << QRect(0, 40, 1700, 600) << 716 << QRect(0, 40, 1700, 600);
        QTest::newRow("off the left edge stays") << QRect(-100, 40, 1200, 600) << 716 << QRect(-100, 40, 1600, 600);
        QTest::newRow("nothing to add") << QRect(50, 40, 800, 600) << 0 << QRect(50, 40, 800, 600);
        QTest::newRow("narrowing is not widening") << QRect(50, 40, 800, 600) << -716 << QRect(50, 40, 800, 600);
    }

    void WidenedWithinTheScreen()
    {
        QFETCH(QRect, frame);
        QFETCH(int, extra);
        QFETCH(QRect, widened);
        QCOMPARE(WindowGrowth::Widened(frame, Screen, extra), widened);
    }

    void UnfoldingWidensTheWindowAndFoldingNarrowsIt_data()
    {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("displayKept"); // the screen has room for all the settings area needs
        QTest::newRow("default size, room to the right") << QPoint(40, 40) << 800 << true;
        QTest::newRow("near the screen's right edge") << QPoint(700, 40) << 800 << true;
        QTest::newRow("too wide for all of it") << QPoint(100, 40) << 1200 << false;
    }

    void UnfoldingWidensTheWindowAndFoldingNarrowsIt()
    {
        QFETCH(QPoint, at);
        QFETCH(int, width);
        QFETCH(bool, displayKept);
        TestWorkspace ws;
        TFormMain form;
        Ui::TFormMain& c = form.Controls();
        form.resize(width, 600);
        form.move(at);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTRY_COMPARE_WITH_TIMEOUT(form.width(), width, Wait);
        const QRect frame = form.frameGeometry();
        const int display = c.PanelTopLeft->width();

        Unfold(form);
        QCOMPARE(form.SettingsWidth(), 750);
        const int growth = std::min(Unfolding, Screen.width() - frame.width());
        QTRY_COMPARE_WITH_TIMEOUT(form.width(), width + growth, Wait);
        QTRY_VERIFY_WITH_TIMEOUT(Screen.contains(form.frameGeometry()), Wait);
        if (displayKept) {
            QTRY_COMPARE_WITH_TIMEOUT(c.PanelTopLeft->width(), display, Wait);
            // The keys are all there, beside the settings area.
            QVERIFY(c.BitBtnSet->geometry().right() < c.PanelTopLeft->width());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(c.PanelTopLeft->width(), display - (Unfolding - growth), Wait);
        }

        form.BitBtnToggleSettingsClick();
        QCOMPARE(form.SettingsWidth(), 34);
        QTRY_COMPARE_WITH_TIMEOUT(form.frameGeometry(), frame, Wait);
        QTRY_COMPARE_WITH_TIMEOUT(c.PanelTopLeft->width(), display, Wait);
        // Saved as the window is now.
        QVERIFY(form.close());
        QVERIFY(ReadFile(QStringLiteral("Settings.ini")).contains("\nWidth=" + QByteArray::number(width) + "\n"));
    }

    void AMaximisedOrFullScreenWindowKeepsItsSize_data()
    {
        QTest::addColumn<Qt::WindowState>("state");
        QTest::newRow("maximised") << Qt::WindowMaximized;
        QTest::newRow("full screen") << Qt::WindowFullScreen;
    }

    void AMaximisedOrFullScreenWindowKeepsItsSize()
    {
        QFETCH(Qt::WindowState, state);
        TestWorkspace ws;
        TFormMain form;
        form.setWindowState(state);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTRY_COMPARE_WITH_TIMEOUT(form.frameGeometry().width(), Screen.width(), Wait);
        const QRect geometry = form.geometry();
        const int display = form.Controls().PanelTopLeft->width();

        Unfold(form);
        QTest::qWait(100);
        QCOMPARE(form.geometry(), geometry);
        QTRY_COMPARE_WITH_TIMEOUT(form.Controls().PanelTopLeft->width(), display - Unfolding, Wait);
        form.BitBtnToggleSettingsClick();
        QTest::qWait(100);
        QCOMPARE(form.geometry(), geometry);
        QTRY_COMPARE_WITH_TIMEOUT(form.Controls().PanelTopLeft->width(), display, Wait);
    }
};

// The offscreen platform's screen is as wide as the window by default: this one is wider.
int main(int argc, char** argv)
{
    QTemporaryDir directory;
    if (!directory.isValid())
        return 1;
    const QString config = directory.filePath(QStringLiteral("screen.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QStringLiteral("{\"screens\": [{\"name\": \"Wide\", \"x\": %1, \"y\": %2, \"width\": %3, "
                                  "\"height\": %4, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                       .arg(Screen.x())
                       .arg(Screen.y())
                       .arg(Screen.width())
                       .arg(Screen.height())
                       .toUtf8()) < 0)
        return 1;
    file.close();
    // On a real X server (QT_QPA_PLATFORM=xcb) the screen is the server's.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toUtf8());
    QApplication app(argc, argv);
    TestSettingsFold test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SettingsFold.moc"
