#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QTimer>

#include "link/PortCatalog.h"

class BlockSerial;

// The port of one connection and its way back after a loss: opens and configures the machine's
// line, releases it, and while the device is lost looks for it again under its name (a USB adapter
// with a serial number also wherever it comes back). What a loss or a return means for the
// connection is its owner's to decide.
class SessionPort : public QObject
{
    Q_OBJECT

public:
    // ports: the serial ports present, where a lost USB adapter is found by its identity.
    SessionPort(PortCatalog::Enumeration ports, std::chrono::milliseconds reconnectInterval,
                QObject* parent = nullptr);
    ~SessionPort() override;

    // Opens portName and sets the machine's line; false when it could not be opened (see
    // OpenFailure). A port left by an earlier connect is released first.
    bool Open(const QString& portName);
    // Why the last Open failed.
    const QString& OpenFailure() const { return Failure; }
    // Purges and closes the port, and stops looking for a lost device.
    void Release();
    // The open port, or none.
    BlockSerial* Serial() const { return Port.get(); }

    // The device went away: it is looked for every reconnect interval (ReconnectDue) until Reopen
    // finds it or StopLooking.
    void StartLooking();
    void StopLooking();
    bool Looking() const { return ReconnectTimer.isActive(); }
    // Opens the lost device again where it is now and sets its line; false while it is not back.
    bool Reopen();
    // The interval of the next search for a lost device.
    void SetReconnectInterval(std::chrono::milliseconds interval) { ReconnectInterval = interval; }

Q_SIGNALS:
    // The port announces a whole line.
    void LineReady();
    // The device went away.
    void DeviceLost();
    // Time to look for the lost device again.
    void ReconnectDue();

private:
    void ConfigurePort();
    // The identity of the adapter the port name leads to, when it has one.
    std::optional<PortCatalog::Identity> AdapterBehind(const QString& portName) const;
    bool ReopenPort();

    const PortCatalog::Enumeration Ports;
    std::chrono::milliseconds ReconnectInterval;
    std::unique_ptr<BlockSerial> Port;
    QString PortName;                             // as the connect gave it
    QString Failure;                              // see OpenFailure
    QTimer ReconnectTimer;                        // looks for a lost device under its name
    std::optional<PortCatalog::Identity> Adapter; // of the connected USB adapter, when it has one
};
