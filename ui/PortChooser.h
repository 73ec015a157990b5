#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "link/PortCatalog.h"

class QAbstractItemView;
class QComboBox;
class QLineEdit;
class PortOfferModel;

// Makes a port field the free-text field of an editable combo box whose list offers the serial
// ports present: its arrow (or Alt+Down or F4 in the field, or a screen reader's action) opens the
// list under the field, kept up to date while it is open so adapters plugged in or out show up;
// choosing one puts its name, the stable one when there is one, into the field. A name typed into
// the field stays as typed, and a new list never changes it.
class PortChooser : public QObject
{
    Q_OBJECT

public:
    PortChooser(QComboBox* box, QLineEdit* field, PortCatalog::Enumeration ports = PortCatalog::SystemPorts);
    ~PortChooser() override;

    // The list is looked at again this often while it is open, and never while it is closed.
    static constexpr int RefreshInterval = 1000; // ms

    // The ports listed (replaceable so tests plug adapters in and out).
    void SetEnumeration(PortCatalog::Enumeration ports);
    void Open();
    void Close();
    bool IsOpen() const;
    // The list as shown; tests reach its rows through it, screen readers through the combo box.
    QAbstractItemView* List() const;
    // True while the ports are looked at again and again.
    bool Refreshing() const { return RefreshTimer.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Lists the ports present again; an opening list starts on the field's port.
    void Refresh(bool opening);
    void PlaceUnderField();

    QPointer<QComboBox> Box;
    QPointer<QLineEdit> Field;
    PortCatalog::Enumeration Ports;
    PortOfferModel* Offers = nullptr; // owned by the box
    QPointer<QWidget> Popup;          // the box's list window
    QTimer RefreshTimer;
};
