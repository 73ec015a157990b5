/*
 * Checks how serial ports are listed for choosing, how an adapter is recognised after it comes
 * back under another device name, and how stable names are read from a directory of links. The
 * first two run as tables: small builders make port entries, each row pairs entries with the
 * expected result, and one test body per table compares the two. No hardware is needed, since
 * those entries are made up in memory. The stable-name tests work on real files and links, kept
 * inside a temporary directory.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "link/PortCatalog.h"
#include "tests/persistence/QtPrinters.h"

namespace {

using Entry = PortCatalog::Entry;

// In the tables this is only text put in front of link names; the tests that read links from disk
// build their own directory instead.
const QString ById = QStringLiteral("/dev/serial/by-id/");

// The entry is filled by position, so the order of the values must follow the fields of Entry.
// Leaving out stableName gives a port that can only be offered under its device name.
Entry Ftdi(const QString& device, const QString& serial, const QString& stableName = {})
{
    return {device, QStringLiteral("FT232R USB UART"), QStringLiteral("FTDI"), serial, 0x0403, 0x6001, stableName};
}

// A cheap adapter that has no serial number.
Entry Ch340(const QString& device)
{
    return {device, QStringLiteral("USB Serial"), QStringLiteral("QinHeng Electronics"), {}, 0x1a86, 0x7523, {}};
}

// Without the two numbers, a serial and a description, such an entry is offered by its bare device
// name, is sorted after the USB ports, and has no identity to be found again by.
Entry BuiltIn(const QString& device)
{
    return {device, {}, {}, {}, std::nullopt, std::nullopt, {}};
}

// ---- Offers -------------------------------------------------------------------------------------

struct OffersCase
{
    // Becomes part of the test's name, so it must be unique within the table and hold only
    // letters, digits and underscores.
    std::string Name;
    std::vector<Entry> Entries;
    std::vector<QString> PortNames; // in the order offered
    std::vector<QString> Texts;     // the same
};

class Offers : public testing::TestWithParam<OffersCase>
{
};

TEST_P(Offers, NameEachPortAndTellThemApartInAStableOrder)
{
    const OffersCase& c = GetParam();
    std::vector<QString> names;
    std::vector<QString> texts;
    for (const PortCatalog::Offer& offer : PortCatalog::Offers(c.Entries)) {
        names.push_back(offer.PortName);
        texts.push_back(offer.Text);
    }
    // Names and texts are parallel lists, so a wrong order shows up in both, while a wrong wording
    // shows up in the texts alone.
    EXPECT_EQ(names, c.PortNames);
    EXPECT_EQ(texts, c.Texts);
    // The order is the same whatever order the system lists the ports in.
    std::vector<Entry> reversed(c.Entries.rbegin(), c.Entries.rend());
    EXPECT_EQ(PortCatalog::Offers(reversed), PortCatalog::Offers(c.Entries));
}

// A text is the port name, then a dash with the description, or the manufacturer when there is
// none, then the serial if known. The short device name follows in brackets only where a stable
// name is offered, because that name does not show it. Numbers in names count as numbers: ttyS10,
// ttyUSB10, ttyS2, ttyUSB1 and ttyUSB2 come out as 1, 2, 10 for USB and then 2, 10 for the
// built-in ones, where plain text order would put 10 before 2.
INSTANTIATE_TEST_SUITE_P(
    PortCatalog, Offers,
    testing::Values(
        OffersCase{"StableNameWithDescriptionAndSerial",
                   {Ftdi("/dev/ttyUSB0", "A123", ById + "usb-FTDI_FT232R_USB_UART_A123-if00-port0")},
                   {ById + "usb-FTDI_FT232R_USB_UART_A123-if00-port0"},
                   {ById + QStringLiteral("usb-FTDI_FT232R_USB_UART_A123-if00-port0 \u2014 FT232R USB UART, "
                                          "serial A123 (ttyUSB0)")}},
        OffersCase{"DeviceNameWithoutAStableOne",
                   {Ch340("/dev/ttyUSB3")},
                   {"/dev/ttyUSB3"},
                   {QStringLiteral("/dev/ttyUSB3 \u2014 USB Serial")}},
        OffersCase{"ManufacturerWhenThereIsNoDescription",
                   {{"/dev/ttyACM0", {}, "Arduino", "7523", 0x2341, 0x0043, {}}},
                   {"/dev/ttyACM0"},
                   {QStringLiteral("/dev/ttyACM0 \u2014 Arduino, serial 7523")}},
        OffersCase{"BuiltInPortUnderItsPlainName", {BuiltIn("/dev/ttyS0")}, {"/dev/ttyS0"}, {"/dev/ttyS0"}},
        OffersCase{"UsbFirstThenByNameWithNumbersInOrder",
                   {BuiltIn("/dev/ttyS10"), Ch340("/dev/ttyUSB10"), BuiltIn("/dev/ttyS2"),
                    Ftdi("/dev/ttyUSB1", "B456", ById + "usb-FTDI_FT232R_USB_UART_B456-if00-port0"),
                    Ch340("/dev/ttyUSB2")},
                   {ById + "usb-FTDI_FT232R_USB_UART_B456-if00-port0", "/dev/ttyUSB2", "/dev/ttyUSB10",
                    "/dev/ttyS2", "/dev/ttyS10"},
                   {ById + QStringLiteral("usb-FTDI_FT232R_USB_UART_B456-if00-port0 \u2014 FT232R USB UART, "
                                          "serial B456 (ttyUSB1)"),
                    QStringLiteral("/dev/ttyUSB2 \u2014 USB Serial"), QStringLiteral("/dev/ttyUSB10 \u2014 USB Serial"),
                    "/dev/ttyS2", "/dev/ttyS10"}},
        OffersCase{"NoPortsNoOffers", {}, {}, {}}),
    [](const testing::TestParamInfo<OffersCase>& info) { return info.param.Name; });

// ---- The same adapter again ---------------------------------------------------------------------

struct SameAdapterCase
{
    std::string Name;
    Entry Before;              // the adapter when the connection was made
    std::vector<Entry> Now;    // the ports once it is looked for
    // Empty when no adapter may be taken, which includes the case of several equally good matches.
    std::optional<QString> Found; // the device it is found at
};

class SameAdapter : public testing::TestWithParam<SameAdapterCase>
{
};

TEST_P(SameAdapter, IsFoundByItsIdentityAndNoOtherEverIs)
{
    const SameAdapterCase& c = GetParam();
    const std::optional<PortCatalog::Identity> identity = PortCatalog::IdentityOf(c.Before);
    // A port without an identity skips the search and counts as not found, so the table treats
    // both outcomes alike.
    const std::optional<Entry> found =
        identity ? PortCatalog::FindSameAdapter(*identity, c.Now) : std::nullopt;
    EXPECT_EQ(found ? std::optional(found->SystemLocation) : std::nullopt, c.Found);
}

// Numbers and the whole serial must match. With A123 sought, B456 is refused although it now sits
// at the old ttyUSB0, and so is A1234, which merely starts the same. Two entries that both carry
// A123 give nothing, as picking either would be a guess.
INSTANTIATE_TEST_SUITE_P(
    PortCatalog, SameAdapter,
    testing::Values(
        SameAdapterCase{"StillUnderItsName", Ftdi("/dev/ttyUSB0", "A123"), {Ftdi("/dev/ttyUSB0", "A123")}, "/dev/ttyUSB0"},
        SameAdapterCase{"ReplugUnderAnotherNumber",
                        Ftdi("/dev/ttyUSB0", "A123"),
                        {BuiltIn("/dev/ttyS0"), Ftdi("/dev/ttyUSB0", "B456"), Ftdi("/dev/ttyUSB1", "A123")},
                        "/dev/ttyUSB1"},
        SameAdapterCase{"AnotherAdapterOfTheSameModelIsNeverTaken",
                        Ftdi("/dev/ttyUSB0", "A123"),
                        {Ftdi("/dev/ttyUSB0", "B456"), Ftdi("/dev/ttyUSB1", "A1234")},
                        std::nullopt},
        SameAdapterCase{"TheSameSerialOfAnotherModelIsAnotherAdapter",
                        Ftdi("/dev/ttyUSB0", "A123"),
                        {{"/dev/ttyUSB1", "FT231X USB UART", "FTDI", "A123", 0x0403, 0x6015, {}}},
                        std::nullopt},
        SameAdapterCase{"WithoutSerialOnlyUnderItsOwnName", Ch340("/dev/ttyUSB0"), {Ch340("/dev/ttyUSB1")}, std::nullopt},
        SameAdapterCase{"TwoIdenticalWithoutSerial",
                        Ch340("/dev/ttyUSB0"),
                        {Ch340("/dev/ttyUSB1"), Ch340("/dev/ttyUSB2")},
                        std::nullopt},
        SameAdapterCase{"TwoThatShareASerialCannotBeToldApart",
                        Ftdi("/dev/ttyUSB0", "A123"),
                        {Ftdi("/dev/ttyUSB1", "A123"), Ftdi("/dev/ttyUSB2", "A123")},
                        std::nullopt},
        SameAdapterCase{"GoneIsNotFound", Ftdi("/dev/ttyUSB0", "A123"), {BuiltIn("/dev/ttyS0")}, std::nullopt},
        SameAdapterCase{"ABuiltInPortHasNoIdentity", BuiltIn("/dev/ttyS0"), {BuiltIn("/dev/ttyS0")}, std::nullopt}),
    [](const testing::TestParamInfo<SameAdapterCase>& info) { return info.param.Name; });

TEST(PortCatalog, AnIdentityWithoutSerialFindsNoAdapterEvenALoneOneOfItsModel)
{
    // Calls the search directly with an empty serial, because the table cannot show whether the
    // search or the missing identity refused. The one entry agrees in both numbers and in having
    // no serial, yet must not match.
    EXPECT_FALSE(PortCatalog::FindSameAdapter({0x1a86, 0x7523, {}}, std::vector{Ch340("/dev/ttyUSB0")}));
}

TEST(PortCatalog, APortIsFoundByItsDeviceOrItsStableName)
{
    const QString stable = ById + "usb-FTDI_FT232R_USB_UART_A123-if00-port0";
    const std::vector<Entry> ports{BuiltIn("/dev/ttyS0"), Ftdi("/dev/ttyUSB0", "A123", stable)};
    for (const QString& path : {QStringLiteral("/dev/ttyUSB0"), stable}) {
        const std::optional<Entry> found = PortCatalog::FindByPath(path, ports);
        // Stops the test here on a miss, since the next line reads through the optional.
        ASSERT_TRUE(found) << path.toStdString();
        EXPECT_EQ(found->SerialNumber, QStringLiteral("A123"));
    }
    EXPECT_FALSE(PortCatalog::FindByPath(QStringLiteral("/dev/ttyUSB1"), ports));
    // A port without a stable name is not found by an empty path.
    EXPECT_FALSE(PortCatalog::FindByPath({}, ports));
}

// ---- Stable names from the file system ----------------------------------------------------------

TEST(PortCatalog, StableNamesAreTheLinksInTheDirectoryByTheDeviceTheyLeadTo)
{
    // Declared first so that it is destroyed last: the files opened below are closed before the
    // directory is removed.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir dir(root.path());
    ASSERT_TRUE(dir.mkdir(QStringLiteral("dev")) && dir.mkdir(QStringLiteral("by-id")));
    const QString usb0 = dir.filePath(QStringLiteral("dev/ttyUSB0"));
    const QString usb1 = dir.filePath(QStringLiteral("dev/ttyUSB1"));
    // Ordinary empty files stand in for the devices. They have to exist, because Qt gives an empty
    // canonical path for a missing file.
    for (const QString& device : {usb0, usb1}) {
        QFile file(device);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString a = dir.filePath(QStringLiteral("by-id/usb-FTDI_A123-if00-port0"));
    const QString b = dir.filePath(QStringLiteral("by-id/usb-FTDI_B456-if00-port0"));
    // A second link to ttyUSB1. The map has room for one name per device, and the if00 link, which
    // sorts first, is the one expected.
    const QString bLater = dir.filePath(QStringLiteral("by-id/usb-FTDI_B456-if01-port0"));
    // Relative, as udev makes them.
    ASSERT_TRUE(QFile::link(QStringLiteral("../dev/ttyUSB0"), a));
    // A relative target is resolved from the link's own directory, so by-id/../dev/ttyUSB1 leads
    // to dev/ttyUSB1.
    ASSERT_TRUE(QFile::link(QStringLiteral("../dev/ttyUSB1"), b));
    ASSERT_TRUE(QFile::link(QStringLiteral("../dev/ttyUSB1"), bLater));
    // ttyUSB9 was never created, so this link leads nowhere and must add no entry.
    ASSERT_TRUE(QFile::link(QStringLiteral("../dev/ttyUSB9"), dir.filePath(QStringLiteral("by-id/usb-gone"))));
    // A regular file among the links must be left out as well.
    QFile plain(dir.filePath(QStringLiteral("by-id/not-a-link")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));

    const std::map<QString, QString> names = PortCatalog::StableNames(dir.filePath(QStringLiteral("by-id")));
    // The keys are resolved paths, as the temporary directory may itself be reached through a
    // link; the values stay the unresolved link paths.
    const std::map<QString, QString> expected{{PortCatalog::ResolvedPath(usb0), a},
                                              {PortCatalog::ResolvedPath(usb1), b}};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(PortCatalog::ResolvedPath(a), QFileInfo(usb0).canonicalFilePath());
}

TEST(PortCatalog, AMissingDirectoryGivesNoStableNamesAndAPathLeadingNowhereStaysAsItIs)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    EXPECT_TRUE(PortCatalog::StableNames(root.filePath(QStringLiteral("by-id"))).empty());
    const QString nowhere = root.filePath(QStringLiteral("ttyUSB7"));
    // The canonical path of a missing file would be empty, so the path given has to come back
    // instead.
    EXPECT_EQ(PortCatalog::ResolvedPath(nowhere), nowhere);
}

} // namespace
