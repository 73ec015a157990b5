#include "session/SessionPort.h"

#include <utility>

#include "link/BlockSerial.h"
#include "model/MachineProtocol.h"

SessionPort::SessionPort(PortCatalog::Enumeration ports, std::chrono::milliseconds reconnectInterval,
                         QObject* parent)
    : QObject(parent), Ports(std::move(ports)), ReconnectInterval(reconnectInterval)
{
    connect(&ReconnectTimer, &QTimer::timeout, this, &SessionPort::ReconnectDue);
}

SessionPort::~SessionPort() = default;

bool SessionPort::Open(const QString& portName)
{
    // A port object left by an earlier (failed) connect goes first.
    Release();
    Port = std::make_unique<BlockSerial>();
    if (!Port->Connect(portName)) {
        Failure = Port->LastErrorText();
        Port.reset();
        return false;
    }
    ConfigurePort();
    connect(Port.get(), &BlockSerial::LineReady, this, &SessionPort::LineReady);
    connect(Port.get(), &BlockSerial::DeviceLost, this, &SessionPort::DeviceLost);
    PortName = portName;
    Adapter = AdapterBehind(portName);
    return true;
}

void SessionPort::ConfigurePort()
{
    // The machine's line, with DTR on and RTS off.
    using namespace MachineProtocol;
    Port->Config(LineBaud, LineDataBits, LineParity, LineStopBits, LineSoftwareFlow, LineHardwareFlow);
    Port->SetDTR(true);
    Port->SetRTS(false);
}

void SessionPort::Release()
{
    ReconnectTimer.stop();
    if (!Port)
        return;
    Port->PurgeBuffers();
    Port->Close();
    Port.reset();
}

void SessionPort::StartLooking()
{
    ReconnectTimer.start(ReconnectInterval);
}

void SessionPort::StopLooking()
{
    ReconnectTimer.stop();
}

bool SessionPort::Reopen()
{
    if (!ReopenPort())
        return false;
    ConfigurePort();
    ReconnectTimer.stop();
    return true;
}

std::optional<PortCatalog::Identity> SessionPort::AdapterBehind(const QString& portName) const
{
    const std::vector<PortCatalog::Entry> ports = Ports();
    const std::optional<PortCatalog::Entry> entry =
        PortCatalog::FindByPath(PortCatalog::ResolvedPath(BlockSerial::DevicePath(portName)), ports);
    return entry ? PortCatalog::IdentityOf(*entry) : std::nullopt;
}

bool SessionPort::ReopenPort()
{
    if (!Adapter)
        return Port->Connect(PortName);
    // A USB adapter plugged in again may get another number, and another adapter the old one: the
    // name as given is taken unless another adapter answers to it now, then the same adapter
    // wherever it is. Never another one.
    const std::vector<PortCatalog::Entry> ports = Ports();
    const std::optional<PortCatalog::Entry> atName =
        PortCatalog::FindByPath(PortCatalog::ResolvedPath(BlockSerial::DevicePath(PortName)), ports);
    if ((!atName || PortCatalog::IdentityOf(*atName) == Adapter) && Port->Connect(PortName))
        return true;
    const std::optional<PortCatalog::Entry> same = PortCatalog::FindSameAdapter(*Adapter, ports);
    return same && Port->Connect(same->SystemLocation);
}
