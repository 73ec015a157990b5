#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include <QString>

// The serial ports present, as the operator is offered them, and the one USB adapter among them
// that is the same as before: an adapter plugged in again may come back under another number
// (ttyUSB0, then ttyUSB1), and two adapters of the same model differ only by their serial number.
class PortCatalog
{
public:
    // One port as the system lists it.
    struct Entry
    {
        QString SystemLocation; // the device, e.g. /dev/ttyUSB0
        QString Description;
        QString Manufacturer;
        QString SerialNumber;   // the USB serial number; empty when the adapter has none
        std::optional<uint16_t> VendorId;
        std::optional<uint16_t> ProductId;
        QString StableName;     // the /dev/serial/by-id/ link to it, or empty
    };

    // What tells one adapter from every other: its model and its serial number.
    struct Identity
    {
        uint16_t VendorId = 0;
        uint16_t ProductId = 0;
        QString SerialNumber;
        bool operator==(const Identity&) const = default;
    };

    // One port as the operator sees it.
    struct Offer
    {
        QString PortName;       // what goes into the port field: the stable name when there is one
        QString Text;           // the name with what tells the port apart
        QString SystemLocation;
        bool operator==(const Offer&) const = default;
    };

    // Lists the ports present (replaceable, so tests plug adapters in and out).
    using Enumeration = std::function<std::vector<Entry>()>;

    // One offer per port: USB adapters first, then the others, each by name with numbers in
    // numeric order (ttyS2 before ttyS10).
    static std::vector<Offer> Offers(std::span<const Entry> entries);
    // None for a port without a USB identity or without a serial number: such an adapter cannot
    // be told from another of its model.
    static std::optional<Identity> IdentityOf(const Entry& entry);
    // The one port whose adapter has this identity; none when no port has it, or more than one
    // does (clones that share a serial number cannot be told apart either).
    static std::optional<Entry> FindSameAdapter(const Identity& identity, std::span<const Entry> entries);
    // The port whose device or stable name is this path.
    static std::optional<Entry> FindByPath(const QString& path, std::span<const Entry> entries);

    // The device a path leads to, its symbolic links followed; the path itself when it leads
    // nowhere.
    static QString ResolvedPath(const QString& path);
    // Each device in the directory's links (/dev/serial/by-id/) with the link that leads to it;
    // empty when the directory is missing. A device with several links keeps the first by name.
    static std::map<QString, QString> StableNames(const QString& directory);
    // The ports Qt finds, with their stable names from /dev/serial/by-id/.
    static std::vector<Entry> SystemPorts();
};
