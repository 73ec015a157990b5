// The list of the serial ports under the port field, through the real main window on the offscreen
// platform, with a fake list of ports; a free path through a real pseudo-terminal.

#include <vector>

#include <QAccessible>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "PortChooser.h"
#include "UiTestSupport.h"
#include "UnitMain.h"
#include "link/PortCatalog.h"
#include "session/LinkSession.h"
#include "support/PseudoTerminal.h"
#include "ui_UnitMain.h"

namespace {

// Upper limit for the polled checks, which stop as soon as their condition holds, so a larger
// value costs time just when a test fails.
constexpr int Wait = 5000; // ms

// Serves both as the adapter's stable name in the fake entry and as the text expected in the
// field. A list that offered /dev/ttyUSB0 instead would fail the comparison.
const QString FtdiStable = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A123-if00-port0");

// An entry with all its fields filled: the list is expected to lead with the stable name and add
// the description, the serial number and the short device name in brackets.
PortCatalog::Entry Ftdi()
{
    return {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART"), QStringLiteral("FTDI"),
            QStringLiteral("A123"), 0x0403, 0x6001, FtdiStable};
}

// No serial number and no stable name, so its offer has to fall back to the device path,
// "/dev/ttyUSB1" followed by the description.
PortCatalog::Entry Ch340()
{
    return {QStringLiteral("/dev/ttyUSB1"), QStringLiteral("USB Serial"), QStringLiteral("QinHeng Electronics"),
            {}, 0x1a86, 0x7523, {}};
}

// Nothing but a path is known, so the offer is the bare path with no dash or description after it.
PortCatalog::Entry BuiltIn()
{
    return {QStringLiteral("/dev/ttyS0"), {}, {}, {}, std::nullopt, std::nullopt, {}};
}

// Texts in row order, so comparing the result checks the sorting as well as the wording.
QStringList Shown(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

// The port name is kept in the item's user data, apart from the longer text on display. Without a
// current item the result is empty, so a comparison fails instead of following a null pointer.
QString CurrentPort(const QListWidget* list)
{
    return list->currentItem() ? list->currentItem()->data(Qt::UserRole).toString() : QString();
}

} // namespace

class TestPortChooser : public QObject
{
    Q_OBJECT

private:
    // What is "plugged in" right now. The fake listing copies it on each call, so a test plugs or
    // pulls an adapter by editing this vector and waiting for the next refresh.
    std::vector<PortCatalog::Entry> Present;
    // How often the list asked for the ports. It lets a test see that a closed list has stopped
    // asking.
    int Listings = 0;

    // A main window on screen with its settings unfolded, listing the fake ports.
    bool Show(TFormMain& form)
    {
        // Installed before the window is shown, so what the tests open lists the fake ports. The
        // lambda holds this object, which outlives the form local to a test function.
        form.PortList().SetEnumeration([this] {
            ++Listings;
            return Present;
        });
        form.show();
        // Failure goes back as false, and the caller's QVERIFY then ends the test there.
        if (!QTest::qWaitForWindowExposed(&form))
            return false;
        // The caption the window starts with folds the area first.
        for (int i = 0; i < 2 && !form.Controls().GroupBoxSettings->isVisible(); ++i)
            form.BitBtnToggleSettingsClick();
        return form.Controls().ButtonChoosePort->isVisible();
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. One object runs them all, so
    // an adapter plugged in by one test would otherwise still be there in the next.
    void init()
    {
        // The built-in port comes first here but second in the expected list, so the order on
        // display cannot simply be that of the listing.
        Present = {BuiltIn(), Ftdi()};
        Listings = 0;
    }

    void OffersAreShownUnderTheFieldWithTheFieldsPortCurrent()
    {
        // Declared before the form so that it is destroyed after it.
        TestWorkspace ws;
        TFormMain form;
        QVERIFY(Show(form));
        Ui::TFormMain& c = form.Controls();
        // The second offer rather than the first, so a list that just made its first row current
        // would fail.
        c.EditPort->setText(QStringLiteral("/dev/ttyS0"));
        QTest::mouseClick(c.ButtonChoosePort, Qt::LeftButton);
        QListWidget* list = form.PortList().List();
        QVERIFY(form.PortList().IsOpen());
        QCOMPARE(Shown(list), QStringList({FtdiStable + QStringLiteral(" \u2014 FT232R USB UART, serial A123 (ttyUSB0)"),
                                           QStringLiteral("/dev/ttyS0")}));
        QCOMPARE(CurrentPort(list), QStringLiteral("/dev/ttyS0"));
        // Under the field, as wide as its longest text needs, moved left only as far as the screen
        // needs.
        const QPoint underField = c.EditPort->mapToGlobal(QPoint(0, c.EditPort->height()));
        // The field's height is one pixel row past its last, so the list begins directly below
        // with no gap or overlap. Both sides are in screen coordinates.
        QCOMPARE(list->geometry().top(), underField.y());
        QVERIFY(list->geometry().left() <= underField.x());
        QVERIFY(c.EditPort->screen()->availableGeometry().contains(list->geometry()));
        // The widest text fits into the viewport, so no offer is cut off or has to be scrolled
        // sideways.
        QVERIFY(list->viewport()->width() >= list->sizeHintForColumn(0));

        // The button takes no room from the field or its label, and everything new has a name.
        QCOMPARE(c.EditPort->width(), 92);
        QVERIFY(c.LabelInterface->width() >= c.LabelInterface->sizeHint().width());
        QVERIFY(c.ButtonChoosePort->parentWidget()->rect().contains(c.ButtonChoosePort->geometry()));
        for (QWidget* widget : {static_cast<QWidget*>(c.ButtonChoosePort), static_cast<QWidget*>(list)}) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(accessible);
            QVERIFY(!accessible->text(QAccessible::Name).isEmpty());
            QVERIFY(!accessible->text(QAccessible::Description).isEmpty());
        }
        QCOMPARE(QAccessible::queryAccessibleInterface(c.ButtonChoosePort)->text(QAccessible::Name),
                 QStringLiteral("Choose the interface port"));

        // The button closes it again.
        QTest::mouseClick(c.ButtonChoosePort, Qt::LeftButton);
        QVERIFY(!form.PortList().IsOpen());
    }

    // Two ways of input crossed with two rows. Row numbers count the sorted list, so 0 is the
    // adapter and 1 the built-in port, the reverse of their order in Present.
    void ChoosingAnOfferPutsItsNameIntoTheField_data()
    {
        QTest::addColumn<bool>("keyboard");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("port");
        QTest::newRow("mouse, stable name") << false << 0 << FtdiStable;
        QTest::newRow("mouse, built-in port") << false << 1 << QStringLiteral("/dev/ttyS0");
        QTest::newRow("keyboard, stable name") << true << 0 << FtdiStable;
        QTest::newRow("keyboard, built-in port") << true << 1 << QStringLiteral("/dev/ttyS0");
    }

    void ChoosingAnOfferPutsItsNameIntoTheField()
    {
        QFETCH(bool, keyboard);
        QFETCH(int, row);
        QFETCH(QString, port);
        TestWorkspace ws;
        TFormMain form;
        QVERIFY(Show(form));
        Ui::TFormMain& c = form.Controls();
        c.EditPort->setText(QStringLiteral("COM1")); // no port present: the first offer is current
        QListWidget* list = form.PortList().List();
        if (keyboard) {
            c.EditPort->setFocus();
            // Alt+Down in the field opens the list without the mouse. The keys that follow go
            // straight to the list.
            QTest::keyClick(c.EditPort, Qt::Key_Down, Qt::AltModifier);
            QVERIFY(form.PortList().IsOpen());
            // Counts from the first offer, which is current because COM1 matches nothing: row 0
            // needs no key press, row 1 needs one.
            for (int i = 0; i < row; ++i)
                QTest::keyClick(list, Qt::Key_Down);
            QTest::keyClick(list, Qt::Key_Return);
        } else {
            QTest::mouseClick(c.ButtonChoosePort, Qt::LeftButton);
            QVERIFY(form.PortList().IsOpen());
            // An item view takes its clicks on the viewport, and visualItemRect gives its
            // rectangle in the viewport's coordinates.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
        }
        QCOMPARE(c.EditPort->text(), port);
        QVERIFY(!form.PortList().IsOpen());
        // Saved as any typed name.
        form.SaveSettings(QStringLiteral("Settings.ini"));
        // The line breaks on both sides pin the whole line, so a longer name that merely begins
        // with the port does not pass.
        QVERIFY(ReadFile(QStringLiteral("Settings.ini")).contains("\nInterfacePort=" + port.toUtf8() + "\n"));
    }

    void TheListFollowsAdaptersWhileOpenAndRestsWhileClosed()
    {
        TestWorkspace ws;
        TFormMain form;
        QVERIFY(Show(form));
        Ui::TFormMain& c = form.Controls();
        c.EditPort->setText(QStringLiteral("/dev/ttyS0"));
        QTest::mouseClick(c.ButtonChoosePort, Qt::LeftButton);
        QListWidget* list = form.PortList().List();
        QCOMPARE(list->count(), 2);

        // Plugged in: it shows up, and the port the operator is on stays current.
        Present.push_back(Ch340());
        // Polling keeps the event loop running, without which the refresh timer could not fire.
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), 3, Wait);
        // Appended last, yet shown between the other two, ahead of /dev/ttyS0. The built-in port
        // moves from row 1 to row 2 and has to stay current, so the current offer must follow the
        // port and not the row number.
        QCOMPARE(Shown(list).at(1), QStringLiteral("/dev/ttyUSB1 \u2014 USB Serial"));
        QCOMPARE(CurrentPort(list), QStringLiteral("/dev/ttyS0"));
        // Pulled out: it goes.
        Present.erase(Present.begin() + 1); // the FTDI adapter
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), 2, Wait);
        QCOMPARE(Shown(list), QStringList({QStringLiteral("/dev/ttyUSB1 \u2014 USB Serial"), QStringLiteral("/dev/ttyS0")}));
        QVERIFY(form.PortList().Refreshing());

        // Closed, nobody looks at the ports any more.
        QTest::keyClick(list, Qt::Key_Escape);
        QVERIFY(!form.PortList().IsOpen());
        QVERIFY(!form.PortList().Refreshing());
        const int listings = Listings;
        // Longer than two refresh intervals, so a timer left running would have listed the ports
        // again and raised the count.
        QTest::qWait(2 * PortChooser::RefreshInterval + 200);
        QCOMPARE(Listings, listings);
        QCOMPARE(c.EditPort->text(), QStringLiteral("/dev/ttyS0"));
    }

    void WithoutPortsTheListSaysSoAndChoosesNothing()
    {
        TestWorkspace ws;
        TFormMain form;
        // Has to come before Show, so that the list finds no ports from the start.
        Present.clear();
        QVERIFY(Show(form));
        Ui::TFormMain& c = form.Controls();
        c.EditPort->setText(QStringLiteral("/dev/ttyUSB0"));
        QTest::mouseClick(c.ButtonChoosePort, Qt::LeftButton);
        QListWidget* list = form.PortList().List();
        QCOMPARE(Shown(list), QStringList({QStringLiteral("No serial port found")}));
        // With no flags the message can be neither selected nor activated, which is why the click
        // and the Return key below must leave the field as it is.
        QCOMPARE(list->item(0)->flags(), Qt::NoItemFlags);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(c.EditPort->text(), QStringLiteral("/dev/ttyUSB0"));
        // An adapter plugged in while it is open is offered.
        Present = {Ch340()};
        // Compares the whole list, so the message has to be gone and not just joined by the new
        // offer.
        QTRY_COMPARE_WITH_TIMEOUT(Shown(list), QStringList({QStringLiteral("/dev/ttyUSB1 \u2014 USB Serial")}), Wait);
    }

    // The field stays free text: a typed path connects, and the list is closed to a connected window.
    void ATypedPathStillConnects()
    {
        TestWorkspace ws;
        // Declared before the form, so the terminal still exists while the form is destroyed, even
        // if a check ends the test while connected.
        PseudoTerminal pty;
        QVERIFY(pty.IsOpen());
        TFormMain form;
        QVERIFY(Show(form));
        Ui::TFormMain& c = form.Controls();
        c.CheckBoxEnableLogging->setChecked(false);
        // Typed keys are inserted into what the field already holds, so it is emptied first.
        c.EditPort->clear();
        QTest::keyClicks(c.EditPort, pty.Path());
        QCOMPARE(c.EditPort->text(), pty.Path());
        QTest::mouseClick(c.ButtonConnectDisconnect, Qt::LeftButton);
        QVERIFY(form.Session().Connected());
        QVERIFY(!c.ButtonChoosePort->isEnabled());
        // Called directly because the disabled button no longer leads here. The refusal therefore
        // has to lie in Open itself.
        form.PortList().Open();
        QVERIFY(!form.PortList().IsOpen());

        QTest::mouseClick(c.ButtonConnectDisconnect, Qt::LeftButton);
        // Connecting is checked right after the click, but disconnecting may finish later and is
        // waited for.
        QTRY_VERIFY_WITH_TIMEOUT(!form.Session().Connected(), Wait);
        QVERIFY(c.ButtonChoosePort->isEnabled());
        // Nothing here calls SaveSettings, so closing the window has to write the typed path.
        QVERIFY(form.close());
        QVERIFY(ReadFile(QStringLiteral("Settings.ini")).contains("\nInterfacePort=" + pty.Path().toUtf8() + "\n"));
    }
};

QTEST_MAIN(TestPortChooser)
#include "tst_PortChooser.moc"
