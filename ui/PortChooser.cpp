/*
 * Runs a popup list of serial ports for a line edit and its button. Open fills the list through
 * Refresh, places it and starts the timer, which calls Refresh again until the popup hides. Choose
 * writes the picked name into the field and closes the list. The event filter on both field and
 * popup handles the keys, keeps the button enabled with the field and stops the timer. The widgets
 * are held by QPointer because the field and button belong to others and the popup is the field's
 * child.
 */
#include "PortChooser.h"

#include <algorithm>
#include <utility>

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QScrollBar>

namespace {

// Holds the name to put into the field, apart from the longer text the item may show.
constexpr int PortNameRole = Qt::UserRole;
constexpr int MaxVisibleRows = 10;

} // namespace

PortChooser::PortChooser(QLineEdit* field, QAbstractButton* button, PortCatalog::Enumeration ports)
    : Field(field), Button(button), Ports(std::move(ports))
{
    // A popup: it closes on a click outside, and a click on the button that closes it does not
    // open it again.
    Popup = new QListWidget(field);
    Popup->setWindowFlags(Qt::Popup);
    Popup->setAttribute(Qt::WA_NoMouseReplay);
    Popup->setObjectName(QStringLiteral("PortList"));
    Popup->setAccessibleName(QStringLiteral("Serial ports present"));
    Popup->setAccessibleDescription(
        QStringLiteral("Choosing a port puts its name into the Interface port field"));
    Popup->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Popup->setTextElideMode(Qt::ElideMiddle);
    Popup->setUniformItemSizes(true);
    Popup->installEventFilter(this);
    field->installEventFilter(this);
    // The filter only hears of later changes, so the present state is copied once here.
    button->setEnabled(field->isEnabled());

    RefreshTimer.setInterval(RefreshInterval);
    connect(&RefreshTimer, &QTimer::timeout, this, &PortChooser::Refresh);
    connect(button, &QAbstractButton::clicked, this, [this] { IsOpen() ? Close() : Open(); });
    // Where the style activates items on a single click, both signals arrive; the second Choose
    // only sets the same name again.
    connect(Popup, &QListWidget::itemClicked, this, &PortChooser::Choose);
    connect(Popup, &QListWidget::itemActivated, this, &PortChooser::Choose);
}

// The field owns the popup. If the field was destroyed first, Popup already reads null and there
// is nothing left to delete.
PortChooser::~PortChooser()
{
    // The list goes first: hiding it must not reach a chooser half gone.
    if (Popup) {
        Popup->removeEventFilter(this);
        delete Popup.data();
    }
}

void PortChooser::SetEnumeration(PortCatalog::Enumeration ports)
{
    Ports = std::move(ports);
    if (IsOpen())
        Refresh();
}

void PortChooser::Open()
{
    if (!Field || !Popup || !Field->isEnabled() || IsOpen())
        return;
    // Makes Refresh rebuild the list even when the ports are the same as at the last opening.
    Listed = false;
    Refresh();
    // Needs the filled list, because the size comes from its items. Refresh does not place a list
    // that is still hidden.
    PlaceUnderField();
    Popup->show();
    Popup->setFocus(Qt::PopupFocusReason);
    // Adapters are plugged in and out while the operator looks; nobody looks while it is closed.
    RefreshTimer.start();
}

void PortChooser::Close()
{
    if (Popup)
        Popup->hide();
}

bool PortChooser::IsOpen() const
{
    return Popup && Popup->isVisible();
}

void PortChooser::Refresh()
{
    std::vector<PortCatalog::Offer> offers = PortCatalog::Offers(Ports());
    // Nothing plugged in or out: the list keeps its items and the operator's place in it.
    if (Listed && offers == Offered)
        return;
    // Read before clear() deletes the items. The field's text serves when no item is current, as
    // at the first opening.
    QString current;
    if (const QListWidgetItem* item = Popup->currentItem())
        current = item->data(PortNameRole).toString();
    if (current.isEmpty() && Field)
        current = Field->text();
    Offered = std::move(offers);
    Listed = true;

    Popup->clear();
    int row = 0;
    for (size_t i = 0; i < Offered.size(); ++i) {
        const PortCatalog::Offer& offer = Offered[i];
        auto* item = new QListWidgetItem(offer.Text, Popup);
        item->setData(PortNameRole, offer.PortName);
        item->setToolTip(offer.Text);
        // Either name matches, so a field holding the system location still finds a port offered
        // under another name. Without a match row stays 0 and the first port is selected.
        if (offer.PortName == current || offer.SystemLocation == current)
            row = int(i);
    }
    if (Offered.empty()) {
        // This item carries no port name and cannot be selected, and Choose ignores an empty name.
        auto* item = new QListWidgetItem(QStringLiteral("No serial port found"), Popup);
        item->setFlags(Qt::NoItemFlags);
    } else {
        Popup->setCurrentRow(row);
    }
    // New items can change the width and height needed.
    if (IsOpen())
        PlaceUnderField();
}

void PortChooser::Choose(QListWidgetItem* item)
{
    const QString name = item ? item->data(PortNameRole).toString() : QString();
    if (name.isEmpty() || !Field)
        return;
    Field->setText(name);
    // The popup is hidden first, so that the focus then goes to the field and stays there.
    Close();
    Field->setFocus(Qt::PopupFocusReason);
}

void PortChooser::PlaceUnderField()
{
    if (!Field)
        return;
    const int frame = 2 * Popup->frameWidth();
    // With 25 ports 10 rows are visible and room for a scroll bar is added; an empty list still
    // counts as one row.
    const int rows = std::clamp(Popup->count(), 1, MaxVisibleRows);
    const int scrollBar = Popup->count() > MaxVisibleRows ? Popup->verticalScrollBar()->sizeHint().width() : 0;
    const QRect screen = Field->screen()->availableGeometry();
    // As wide as the texts need, at least as the field and its button, at most as the screen.
    const int least = Button ? Button->geometry().right() - Field->geometry().left() + 1 : Field->width();
    // The limit to the screen's width also keeps the bounds of the clamp below in order, which
    // std::clamp requires.
    const int width =
        std::min(std::max(least, Popup->sizeHintForColumn(0) + frame + scrollBar), screen.width());
    // Items are uniform in size, so row 0 stands for all of them. The size hint is -1 when there
    // is no row, hence the minimum of 1.
    const int height = rows * std::max(Popup->sizeHintForRow(0), 1) + frame;
    QPoint at = Field->mapToGlobal(QPoint(0, Field->height()));
    // QRect::right() is the last pixel inside, hence the + 1: on a screen from 0 to 1919 a list
    // 300 px wide starts at 1620 at most.
    at.setX(std::clamp(at.x(), screen.left(), screen.right() + 1 - width));
    if (at.y() + height > screen.bottom() + 1)
        at.setY(Field->mapToGlobal(QPoint(0, 0)).y() - height); // above the field instead
    Popup->setGeometry(QRect(at, QSize(width, height)));
}

bool PortChooser::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Popup) {
        // Every way of closing ends in a Hide event, a click outside included, so the timer is
        // stopped here and not in Close.
        if (event->type() == QEvent::Hide) {
            RefreshTimer.stop();
        } else if (event->type() == QEvent::KeyPress &&
                   static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            Close();
            return true;
        }
    } else if (watched == Field) {
        // Also arrives when a parent of the field is enabled or disabled.
        if (event->type() == QEvent::EnabledChange && Button) {
            Button->setEnabled(Field->isEnabled());
        } else if (event->type() == QEvent::KeyPress) {
            // The keys that open a combo box's list.
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Down && (key->modifiers() & Qt::AltModifier)) || key->key() == Qt::Key_F4) {
                Open();
                // Consumes the key, so the line edit does not handle it as well.
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}
