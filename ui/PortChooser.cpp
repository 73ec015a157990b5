#include "PortChooser.h"

#include <algorithm>
#include <utility>

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QScreen>
#include <QScrollBar>

#include "PortOfferModel.h"

namespace {

constexpr int MaxVisibleRows = 10;

} // namespace

PortChooser::PortChooser(QComboBox* box, QLineEdit* field, PortCatalog::Enumeration ports)
    : Box(box), Field(field), Ports(std::move(ports))
{
    Offers = new PortOfferModel(box);
    box->setModel(Offers);
    // The box hands the field the text of its current row; the field keeps its own.
    const QString text = field->text();
    box->setLineEdit(field);
    field->setText(text);
    // A name is typed as a whole: nothing completes it into another port's, nothing adds it to the
    // list.
    box->setCompleter(nullptr);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setMaxVisibleItems(MaxVisibleRows);

    QAbstractItemView* list = box->view();
    list->setObjectName(QStringLiteral("PortList"));
    list->setAccessibleName(QStringLiteral("Serial ports present"));
    list->setAccessibleDescription(QStringLiteral("Choosing a port puts its name into the Interface port field"));
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setTextElideMode(Qt::ElideMiddle);
    if (auto* rows = qobject_cast<QListView*>(list))
        rows->setUniformItemSizes(true);
    // The list window shows the ports present when it opens, however it was opened.
    Popup = list->parentWidget();
    Popup->installEventFilter(this);

    RefreshTimer.setInterval(RefreshInterval);
    connect(&RefreshTimer, &QTimer::timeout, this, [this] { Refresh(false); });
}

PortChooser::~PortChooser()
{
    if (Popup)
        Popup->removeEventFilter(this);
}

void PortChooser::SetEnumeration(PortCatalog::Enumeration ports)
{
    Ports = std::move(ports);
    if (IsOpen())
        Refresh(false);
}

void PortChooser::Open()
{
    if (Box && Box->isEnabled() && !IsOpen())
        Box->showPopup();
}

void PortChooser::Close()
{
    if (Box)
        Box->hidePopup();
}

bool PortChooser::IsOpen() const
{
    return Popup && Popup->isVisible();
}

QAbstractItemView* PortChooser::List() const
{
    return Box ? Box->view() : nullptr;
}

void PortChooser::Refresh(bool opening)
{
    if (!Box || !Field)
        return;
    QAbstractItemView* list = Box->view();
    const QString text = Field->text();
    // An opening list starts on the field's port; an open one keeps the operator's place.
    QString current = text;
    if (!opening && list->currentIndex().isValid())
        current = list->currentIndex().data(Qt::EditRole).toString();
    // Nothing plugged in or out: the list keeps its rows and the operator's place in it.
    if (!Offers->SetOffers(PortCatalog::Offers(Ports())) && !opening)
        return;
    // The box puts a row's name into the field when its rows change: the field keeps its text.
    if (Field->text() != text)
        Field->setText(text);
    if (!Offers->Offers().empty())
        list->setCurrentIndex(Offers->index(std::max(Offers->RowOf(current), 0)));
    if (IsOpen())
        PlaceUnderField();
}

void PortChooser::PlaceUnderField()
{
    QAbstractItemView* list = Box->view();
    const int count = Offers->rowCount();
    QMargins around = Popup->contentsMargins();
    if (const QLayout* layout = Popup->layout())
        around += layout->contentsMargins();
    const int frame = 2 * list->frameWidth();
    const int rows = std::clamp(count, 1, MaxVisibleRows);
    const int scrollBar = count > MaxVisibleRows ? list->verticalScrollBar()->sizeHint().width() : 0;
    const QRect screen = Box->screen()->availableGeometry();
    // As wide as the texts need, at least as the box, at most as the screen.
    const int width = std::min(std::max(Box->width(), list->sizeHintForColumn(0) + frame + scrollBar +
                                                          around.left() + around.right()),
                               screen.width());
    const int height = rows * std::max(list->sizeHintForRow(0), 1) + frame + around.top() + around.bottom();
    QPoint at = Box->mapToGlobal(QPoint(0, Box->height()));
    at.setX(std::clamp(at.x(), screen.left(), screen.right() + 1 - width));
    if (at.y() + height > screen.bottom() + 1)
        at.setY(Box->mapToGlobal(QPoint(0, 0)).y() - height); // above the field instead
    Popup->setGeometry(QRect(at, QSize(width, height)));
}

bool PortChooser::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Popup) {
        if (event->type() == QEvent::Show) {
            Refresh(true);
            // Adapters are plugged in and out while the operator looks; nobody looks while it is
            // closed.
            RefreshTimer.start();
        } else if (event->type() == QEvent::Hide) {
            RefreshTimer.stop();
        }
    }
    return QObject::eventFilter(watched, event);
}
