#pragma once

#include <vector>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "link/PortCatalog.h"

class QAbstractButton;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

// Offers the serial ports present for a port field that stays free text: its button (or Alt+Down
// or F4 in the field) opens a list of them under the field, kept up to date while it is open so
// adapters plugged in or out show up; choosing one puts its name, the stable one when there is
// one, into the field. The button is enabled with the field.
class PortChooser : public QObject
{
    Q_OBJECT

public:
    PortChooser(QLineEdit* field, QAbstractButton* button,
                PortCatalog::Enumeration ports = PortCatalog::SystemPorts);
    ~PortChooser() override;

    // The list is looked at again this often while it is open, and never while it is closed.
    static constexpr int RefreshInterval = 1000; // ms

    // The ports listed (replaceable so tests plug adapters in and out).
    void SetEnumeration(PortCatalog::Enumeration ports);
    void Open();
    void Close();
    bool IsOpen() const;
    // The list as shown; tests and screen readers reach its items through it.
    QListWidget* List() const { return Popup; }
    // True while the ports are looked at again and again.
    bool Refreshing() const { return RefreshTimer.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Refresh();
    void Choose(QListWidgetItem* item);
    void PlaceUnderField();

    QPointer<QLineEdit> Field;
    QPointer<QAbstractButton> Button;
    PortCatalog::Enumeration Ports;
    QPointer<QListWidget> Popup;
    QTimer RefreshTimer;
    std::vector<PortCatalog::Offer> Offered; // as the list shows them
    bool Listed = false;                     // the list has been filled since it opened
};
