// A lost USB adapter found again by its identity: pseudo-terminals stand for the adapters, a fake
// list of ports says which adapter each one is.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <QFile>
#include <QTemporaryDir>

#include "link/PortCatalog.h"
#include "session/LinkOptions.h"
#include "session/LinkSession.h"
#include "support/EventLoopWait.h"
#include "support/PseudoTerminal.h"
#include "support/RecordText.h"

namespace {

constexpr int Wait = 5000; // ms

PortCatalog::Entry Adapter(const QString& device, const QString& serial)
{
    return {device, QStringLiteral("FT232R USB UART"), QStringLiteral("FTDI"), serial, 0x0403, 0x6001, {}};
}

class PortIdentity : public testing::Test
{
protected:
    PortIdentity()
    {
        QObject::connect(&Session, &LinkSession::RecordHandled, &Session, [this] { ++Handled; });
    }
    ~PortIdentity() override
    {
        if (Session.Connected()) {
            Session.Disconnect();
            WaitFor([this] { return !Session.Connected(); }, Wait);
        }
    }

    bool Connect(const QString& portName)
    {
        LinkOptions options;
        options.PortName = portName;
        options.Logging = false;
        options.Graph = false;
        return Session.Connect(options).Outcome == LinkSession::ConnectOutcome::Connected;
    }

    // Sends a record and waits until the session has handled it.
    bool Deliver(PseudoTerminal& machine)
    {
        const int before = Handled;
        return machine.Write(RecordText(ReadyRecord())) && WaitFor([&] { return Handled > before; }, Wait);
    }

    // The cable is pulled: the session finds the device gone.
    void Unplug(std::unique_ptr<PseudoTerminal>& machine)
    {
        machine.reset();
        ASSERT_TRUE(WaitFor([this] { return Session.DeviceIsLost(); }, Wait));
    }

    // Lets the session look for the lost adapter a few times.
    void LetItLookAFewTimes() { WaitFor([] { return false; }, int(3 * LinkSession::Seams{}.ReconnectInterval.count())); }

    // The ports present are the test's.
    LinkSession::Seams PresentPorts()
    {
        LinkSession::Seams seams;
        seams.Ports = [this] {
            ++Listings;
            return Present;
        };
        return seams;
    }

    LinkSession Session{QStringLiteral("gr"), PresentPorts()};
    std::vector<PortCatalog::Entry> Present;
    int Listings = 0;
    int Handled = 0;
};

struct LostCase
{
    std::string Name;
    QString SerialAtConnect;      // of the adapter connected to
    QString SerialElsewhere;      // of the adapter that appears under another name
    bool Reconnects;
};

void PrintTo(const LostCase& c, std::ostream* os)
{
    *os << c.Name;
}

class AdapterComesBack : public PortIdentity, public testing::WithParamInterface<LostCase>
{
};

TEST_P(AdapterComesBack, UnderAnotherNameOnlyWhenItIsTheSameAdapter)
{
    const LostCase& c = GetParam();
    // Connected through a link that goes with the adapter, so nothing else can open under its name.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("machine.tty"));
    auto first = std::make_unique<PseudoTerminal>();
    PseudoTerminal other;
    ASSERT_TRUE(first->IsOpen() && other.IsOpen());
    ASSERT_TRUE(QFile::link(first->Path(), link));
    Present = {Adapter(first->Path(), c.SerialAtConnect)};
    ASSERT_TRUE(Connect(link));
    ASSERT_TRUE(Deliver(*first));

    Present = {};
    Unplug(first);
    ASSERT_TRUE(QFile::remove(link));
    // It comes back, or another one is plugged in, under another name.
    Present = {Adapter(other.Path(), c.SerialElsewhere)};
    ASSERT_TRUE(other.Write(RecordText(ReadyRecord())));
    if (c.Reconnects) {
        ASSERT_TRUE(WaitFor([this] { return !Session.DeviceIsLost(); }, Wait));
        EXPECT_EQ(Session.StatusText(), QStringLiteral("Status : CONNECTED"));
        EXPECT_TRUE(Deliver(other));
        EXPECT_TRUE(Session.Connected());
    } else {
        LetItLookAFewTimes();
        EXPECT_TRUE(Session.DeviceIsLost());
        EXPECT_EQ(Session.StatusText(), QStringLiteral("Status : DEVICE LOST"));
        EXPECT_GT(other.Unread(), 0); // nobody opened it
    }
}

INSTANTIATE_TEST_SUITE_P(PortIdentity, AdapterComesBack,
                         testing::Values(LostCase{"SameSerial", "A123", "A123", true},
                                         LostCase{"AnotherSerial", "A123", "B456", false},
                                         LostCase{"NeitherHasASerial", {}, {}, false}),
                         [](const testing::TestParamInfo<LostCase>& info) { return info.param.Name; });

// The name connected to leads to another adapter once the first is plugged in again: the same
// adapter is taken where it is now, not the name.
TEST_F(PortIdentity, AnotherAdapterUnderTheNameIsPassedOverForTheSameOneElsewhere)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("machine.tty"));
    auto first = std::make_unique<PseudoTerminal>();
    PseudoTerminal stranger;
    PseudoTerminal same;
    ASSERT_TRUE(first->IsOpen() && stranger.IsOpen() && same.IsOpen());
    ASSERT_TRUE(QFile::link(first->Path(), link));
    Present = {Adapter(first->Path(), QStringLiteral("A123"))};
    ASSERT_TRUE(Connect(link));
    ASSERT_TRUE(Deliver(*first));

    Present = {};
    Unplug(first);
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(stranger.Path(), link));
    ASSERT_TRUE(stranger.Write(RecordText(ReadyRecord())));
    Present = {Adapter(stranger.Path(), QStringLiteral("B456")), Adapter(same.Path(), QStringLiteral("A123"))};

    ASSERT_TRUE(WaitFor([this] { return !Session.DeviceIsLost(); }, Wait));
    EXPECT_TRUE(Deliver(same));
    EXPECT_GT(stranger.Unread(), 0);
}

// A port the list does not know (a pseudo-terminal, a built-in port) is looked for under its name
// alone, as before: the list of ports is not even asked while it is lost.
TEST_F(PortIdentity, APortWithoutIdentityIsLookedForUnderItsNameAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("machine.tty"));
    auto first = std::make_unique<PseudoTerminal>();
    ASSERT_TRUE(first->IsOpen());
    ASSERT_TRUE(QFile::link(first->Path(), link));
    ASSERT_TRUE(Connect(link));
    ASSERT_TRUE(Deliver(*first));
    const int listingsAtConnect = Listings;

    Unplug(first);
    auto again = std::make_unique<PseudoTerminal>();
    ASSERT_TRUE(again->IsOpen());
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(again->Path(), link));
    ASSERT_TRUE(WaitFor([this] { return !Session.DeviceIsLost(); }, Wait));
    EXPECT_TRUE(Deliver(*again));
    EXPECT_EQ(Listings, listingsAtConnect);
}

} // namespace
