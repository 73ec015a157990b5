#include "link/PortCatalog.h"

#include <algorithm>
#include <compare>

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>

namespace {

// Names compared with their runs of digits as numbers: ttyUSB2 before ttyUSB10.
std::strong_ordering CompareNatural(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const qsizetype startA = i;
            const qsizetype startB = j;
            while (i < a.size() && a[i].isDigit())
                ++i;
            while (j < b.size() && b[j].isDigit())
                ++j;
            // Leading zeros do not count; the longer run of what is left is the larger number.
            QStringView numberA = QStringView(a).sliced(startA, i - startA);
            QStringView numberB = QStringView(b).sliced(startB, j - startB);
            while (numberA.size() > 1 && numberA.front() == u'0')
                numberA = numberA.sliced(1);
            while (numberB.size() > 1 && numberB.front() == u'0')
                numberB = numberB.sliced(1);
            if (const auto order = numberA.size() <=> numberB.size(); order != 0)
                return order;
            if (const int order = numberA.compare(numberB); order != 0)
                return order <=> 0;
            continue;
        }
        if (a[i] != b[j])
            return a[i].unicode() <=> b[j].unicode();
        ++i;
        ++j;
    }
    return (a.size() - i) <=> (b.size() - j);
}

QString OfferText(const PortCatalog::Entry& entry, const QString& portName)
{
    QStringList details;
    if (!entry.Description.isEmpty())
        details.append(entry.Description);
    else if (!entry.Manufacturer.isEmpty())
        details.append(entry.Manufacturer);
    if (!entry.SerialNumber.isEmpty())
        details.append(QStringLiteral("serial ") + entry.SerialNumber);
    QString text = portName;
    if (!details.isEmpty())
        text += QStringLiteral(" \u2014 ") + details.join(QStringLiteral(", "));
    // A stable name says little about which device it is now.
    if (portName != entry.SystemLocation)
        text += QStringLiteral(" (") + QFileInfo(entry.SystemLocation).fileName() + u')';
    return text;
}

} // namespace

std::vector<PortCatalog::Offer> PortCatalog::Offers(std::span<const Entry> entries)
{
    struct Ranked
    {
        bool Usb;
        Offer Shown;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(entries.size());
    for (const Entry& entry : entries) {
        const QString portName = entry.StableName.isEmpty() ? entry.SystemLocation : entry.StableName;
        ranked.push_back({entry.VendorId.has_value(), {portName, OfferText(entry, portName), entry.SystemLocation}});
    }
    // Stable, so two ports the order cannot tell apart stay as the system listed them.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.Usb != b.Usb)
            return a.Usb;
        if (const auto order = CompareNatural(a.Shown.PortName, b.Shown.PortName); order != 0)
            return order < 0;
        return CompareNatural(a.Shown.SystemLocation, b.Shown.SystemLocation) < 0;
    });
    std::vector<Offer> offers;
    offers.reserve(ranked.size());
    for (Ranked& r : ranked)
        offers.push_back(std::move(r.Shown));
    return offers;
}

std::optional<PortCatalog::Identity> PortCatalog::IdentityOf(const Entry& entry)
{
    if (!entry.VendorId || !entry.ProductId || entry.SerialNumber.isEmpty())
        return std::nullopt;
    return Identity{*entry.VendorId, *entry.ProductId, entry.SerialNumber};
}

std::optional<PortCatalog::Entry> PortCatalog::FindSameAdapter(const Identity& identity,
                                                               std::span<const Entry> entries)
{
    if (identity.SerialNumber.isEmpty())
        return std::nullopt;
    std::optional<Entry> found;
    for (const Entry& entry : entries) {
        if (IdentityOf(entry) != identity)
            continue;
        if (found)
            return std::nullopt; // which one is ours cannot be told
        found = entry;
    }
    return found;
}

std::optional<PortCatalog::Entry> PortCatalog::FindByPath(const QString& path, std::span<const Entry> entries)
{
    if (path.isEmpty())
        return std::nullopt;
    const auto it = std::find_if(entries.begin(), entries.end(), [&path](const Entry& entry) {
        return entry.SystemLocation == path || entry.StableName == path;
    });
    if (it == entries.end())
        return std::nullopt;
    return *it;
}

QString PortCatalog::ResolvedPath(const QString& path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

std::map<QString, QString> PortCatalog::StableNames(const QString& directory)
{
    std::map<QString, QString> names;
    // Links to character devices count as system files; a dangling link leads nowhere and is left out.
    const QFileInfoList links = QDir(directory).entryInfoList(
        QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& link : links) {
        if (!link.isSymLink())
            continue;
        const QString device = link.canonicalFilePath();
        if (!device.isEmpty())
            names.emplace(device, link.absoluteFilePath());
    }
    return names;
}

std::vector<PortCatalog::Entry> PortCatalog::SystemPorts()
{
    const std::map<QString, QString> stable = StableNames(QStringLiteral("/dev/serial/by-id"));
    std::vector<Entry> entries;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        Entry entry;
        entry.SystemLocation = info.systemLocation();
        entry.Description = info.description();
        entry.Manufacturer = info.manufacturer();
        entry.SerialNumber = info.serialNumber();
        if (info.hasVendorIdentifier())
            entry.VendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            entry.ProductId = info.productIdentifier();
        if (const auto it = stable.find(ResolvedPath(entry.SystemLocation)); it != stable.end())
            entry.StableName = it->second;
        entries.push_back(std::move(entry));
    }
    return entries;
}
