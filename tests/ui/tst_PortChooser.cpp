// The list of the serial ports under the port field, through the real main window on the offscreen
// platform, with a fake list of ports; a free path through a real pseudo-terminal.

#include <vector>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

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

QStringList Shown(const QAbstractItemView* list)
{
    QStringList texts;
    for (int i = 0; i < list->model()->rowCount(); ++i)
        texts.append(list->model()->index(i, 0).data().toString());
    return texts;
}

int Count(const QAbstractItemView* list)
{
    return list->model()->rowCount();
}

QString CurrentPort(const QAbstractItemView* list)
{
    return list->currentIndex().data(Qt::EditRole).toString();
}

QRect RowRect(const QAbstractItemView* list, int row)
{
    return list->visualRect(list->model()->index(row, 0));
}

// A click on the box's arrow, beside its field.
void ClickArrow(QComboBox* box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 5, box->height() / 2));
}

QAccessibleInterface* AccessibleChild(QAccessibleInterface* parent, QAccessible::Role role)
{
    for (int i = 0; i < parent->childCount(); ++i)
        if (QAccessibleInterface* child = parent->child(i); child && child->role() == role)
            return child;
    return nullptr;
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
        form.PortList().SetEnumeration([this] {
            ++Listings;
            return Present;
        });
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            return false;
        // The caption the window starts with folds the area first.
        for (int i = 0; i < 2 && !form.Controls().GroupBoxSettings->isVisible(); ++i)
            form.BitBtnToggleSettingsClick();
        return form.Controls().ComboPort->isVisible();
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
        TestWorkspace ws;
        TFormMain form;
        QVERIFY(Show(form));
        Ui::TFormMain& c = form.Controls();
        c.EditPort->setText(QStringLiteral("/dev/ttyS0"));
        ClickArrow(c.ComboPort);
        QAbstractItemView* list = form.PortList().List();
        QVERIFY(form.PortList().IsOpen());
        QCOMPARE(Shown(list), QStringList({FtdiStable + QStringLiteral(" \u2014 FT232R USB UART, serial A123 (ttyUSB0)"),
                                           QStringLiteral("/dev/ttyS0")}));
        QCOMPARE(CurrentPort(list), QStringLiteral("/dev/ttyS0"));
        // Opening the list leaves the field as it was.
        QCOMPARE(c.EditPort->text(), QStringLiteral("/dev/ttyS0"));
        // Under the field, as wide as its longest text needs, moved left only as far as the screen
        // needs.
        const QWidget* popup = list->window();
        const QRect screen = c.ComboPort->screen()->availableGeometry();
        const QPoint underField = c.ComboPort->mapToGlobal(QPoint(0, c.ComboPort->height()));
        QCOMPARE(popup->geometry().top(), underField.y());
        QVERIFY(popup->geometry().left() <= underField.x());
        QVERIFY(screen.contains(popup->geometry()));
        if (popup->width() < screen.width())
            QVERIFY(list->viewport()->width() >= list->sizeHintForColumn(0));
        else
            QVERIFY(list->sizeHintForColumn(0) > list->viewport()->width()); // elided in the middle
        QVERIFY(list->viewport()->height() >= 2 * list->sizeHintForRow(0));

        // The box takes the room of the 92-pixel field and a 16-pixel button, the label its own.
        QCOMPARE(c.ComboPort->width(), 92 + 16);
        QVERIFY(c.ComboPort->rect().contains(c.EditPort->geometry()));
        QVERIFY(c.LabelInterface->width() >= c.LabelInterface->sizeHint().width());
        QVERIFY(c.ComboPort->parentWidget()->rect().contains(c.ComboPort->geometry()));

        // Screen readers find an editable combo box labelled by the label before it, its field with
        // the field's text and the list with the offers as its rows.
        QAccessibleInterface* box = QAccessible::queryAccessibleInterface(c.ComboPort);
        QVERIFY(box);
        QCOMPARE(box->role(), QAccessible::ComboBox);
        bool labelled = false;
        for (const auto& [label, relation] : box->relations(QAccessible::Label))
            labelled = labelled || label->object() == c.LabelInterface;
        QVERIFY(labelled);
        QVERIFY(!box->text(QAccessible::Description).isEmpty());
        QCOMPARE(box->text(QAccessible::Value), QStringLiteral("/dev/ttyS0"));
        QAccessibleInterface* field = AccessibleChild(box, QAccessible::EditableText);
        QVERIFY(field);
        QCOMPARE(field->object(), c.EditPort);
        QAccessibleInterface* rows = AccessibleChild(box, QAccessible::List);
        QVERIFY(rows);
        QCOMPARE(rows->text(QAccessible::Name), QStringLiteral("Serial ports present"));
        QVERIFY(!rows->text(QAccessible::Description).isEmpty());
        QStringList read;
        for (int i = 0; i < rows->childCount(); ++i)
            read.append(rows->child(i)->text(QAccessible::Name));
        QCOMPARE(read, Shown(list));
        QVERIFY(box->actionInterface());
        QVERIFY(box->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));

        QTest::keyClick(list, Qt::Key_Escape);
        QVERIFY(!form.PortList().IsOpen());
        QCOMPARE(c.EditPort->text(), QStringLiteral("/dev/ttyS0"));
        // A screen reader's action opens it as the arrow does.
        box->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        QVERIFY(form.PortList().IsOpen());
        QCOMPARE(CurrentPort(list), QStringLiteral("/dev/ttyS0"));
        QVERIFY(form.PortList().Refreshing());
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
        QAbstractItemView* list = form.PortList().List();
        if (keyboard) {
            c.EditPort->setFocus();
            QTest::keyClick(c.EditPort, Qt::Key_Down, Qt::AltModifier);
            QVERIFY(form.PortList().IsOpen());
            for (int i = 0; i < row; ++i)
                QTest::keyClick(list, Qt::Key_Down);
            QTest::keyClick(list, Qt::Key_Return);
        } else {
            ClickArrow(c.ComboPort);
            QVERIFY(form.PortList().IsOpen());
            // A release within a double click's time of opening belongs to the opening click.
            QTest::qWait(QApplication::doubleClickInterval() + 100);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowRect(list, row).center());
        }
        QCOMPARE(c.EditPort->text(), port);
        QVERIFY(!form.PortList().IsOpen());
        // Saved as any typed name.
        form.SaveSettings(QStringLiteral("Settings.ini"));
        QVERIFY(ReadFile(QStringLiteral("Settings.ini")).contains("\nInterfacePort=" + port.toUtf8() + "\n"));
    }

    void TheListFollowsAdaptersWhileOpenAndRestsWhileClosed()
    {
        TestWorkspace ws;
        TFormMain form;
        QVERIFY(Show(form));
        Ui::TFormMain& c = form.Controls();
        c.EditPort->setText(QStringLiteral("/dev/ttyS0"));
        ClickArrow(c.ComboPort);
        QAbstractItemView* list = form.PortList().List();
        QCOMPARE(Count(list), 2);

        // Plugged in: it shows up, and the port the operator is on stays current.
        Present.push_back(Ch340());
        QTRY_COMPARE_WITH_TIMEOUT(Count(list), 3, Wait);
        QCOMPARE(Shown(list).at(1), QStringLiteral("/dev/ttyUSB1 \u2014 USB Serial"));
        QCOMPARE(CurrentPort(list), QStringLiteral("/dev/ttyS0"));
        // Pulled out: it goes.
        Present.erase(Present.begin() + 1); // the FTDI adapter
        QTRY_COMPARE_WITH_TIMEOUT(Count(list), 2, Wait);
        QCOMPARE(Shown(list), QStringList({QStringLiteral("/dev/ttyUSB1 \u2014 USB Serial"), QStringLiteral("/dev/ttyS0")}));
        QVERIFY(form.PortList().Refreshing());

        // Closed, nobody looks at the ports any more.
        QTest::keyClick(list, Qt::Key_Escape);
        QVERIFY(!form.PortList().IsOpen());
        QVERIFY(!form.PortList().Refreshing());
        const int listings = Listings;
        QTest::qWait(2 * PortChooser::RefreshInterval + 200);
        QCOMPARE(Listings, listings);
        QCOMPARE(c.EditPort->text(), QStringLiteral("/dev/ttyS0"));
    }

    void WithoutPortsTheListSaysSoAndChoosesNothing()
    {
        TestWorkspace ws;
        TFormMain form;
        Present.clear();
        QVERIFY(Show(form));
        Ui::TFormMain& c = form.Controls();
        c.EditPort->setText(QStringLiteral("/dev/ttyUSB0"));
        ClickArrow(c.ComboPort);
        QAbstractItemView* list = form.PortList().List();
        QCOMPARE(Shown(list), QStringList({QStringLiteral("No serial port found")}));
        QCOMPARE(list->model()->flags(list->model()->index(0, 0)), Qt::NoItemFlags);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowRect(list, 0).center());
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(c.EditPort->text(), QStringLiteral("/dev/ttyUSB0"));
        // An adapter plugged in while it is open is offered.
        Present = {Ch340()};
        QTRY_COMPARE_WITH_TIMEOUT(Shown(list), QStringList({QStringLiteral("/dev/ttyUSB1 \u2014 USB Serial")}), Wait);
    }

    // The field stays free text: a typed path connects, and the list is closed to a connected window.
    void ATypedPathStillConnects()
    {
        TestWorkspace ws;
        PseudoTerminal pty;
        QVERIFY(pty.IsOpen());
        TFormMain form;
        QVERIFY(Show(form));
        Ui::TFormMain& c = form.Controls();
        c.CheckBoxEnableLogging->setChecked(false);
        c.EditPort->clear();
        QTest::keyClicks(c.EditPort, pty.Path());
        QCOMPARE(c.EditPort->text(), pty.Path());
        QTest::mouseClick(c.ButtonConnectDisconnect, Qt::LeftButton);
        QVERIFY(form.Session().Connected());
        QVERIFY(!c.ComboPort->isEnabled());
        QVERIFY(!c.EditPort->isEnabled());
        form.PortList().Open();
        QVERIFY(!form.PortList().IsOpen());

        QTest::mouseClick(c.ButtonConnectDisconnect, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!form.Session().Connected(), Wait);
        QVERIFY(c.ComboPort->isEnabled());
        QVERIFY(c.EditPort->isEnabled());
        QVERIFY(form.close());
        QVERIFY(ReadFile(QStringLiteral("Settings.ini")).contains("\nInterfacePort=" + pty.Path().toUtf8() + "\n"));
    }
};

QTEST_MAIN(TestPortChooser)
#include "tst_PortChooser.moc"
