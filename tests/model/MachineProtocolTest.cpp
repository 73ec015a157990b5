#include "model/MachineProtocol.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include <QString>

#include <gtest/gtest.h>

#include "tests/model/ModelPrinters.h"

namespace {

using namespace MachineProtocol;

TEST(LastKeyNames, RoundTrip)
{
    struct Case
    {
        LastKey Key;
        const char16_t* Name;
    };
    const Case cases[] = {
        {LastKey::None, u""},           {LastKey::Start, u"Start"},
        {LastKey::Menu, u"Menu"},       {LastKey::SetShort, u"SetShort"},
        {LastKey::SetLong, u"SetLong"},
    };
    ASSERT_EQ(std::size(cases), LastKeys.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Key));
        EXPECT_EQ(Name(c.Key).toString(), QStringView(c.Name).toString());
        EXPECT_EQ(LastKeyFromName(QStringView(c.Name)), std::optional<LastKey>(c.Key));
    }
    for (const LastKey key : LastKeys)
        EXPECT_EQ(LastKeyFromName(Name(key)), std::optional<LastKey>(key)) << testing::PrintToString(key);
}

TEST(LastKeyNames, OnlyTheExactNameNamesAKey)
{
    const char16_t* texts[] = {u"start",  u"MENU", u"Setshort", u"SetLong ",
                               u" Start", u"Set",  u"Hold",     u"None"};
    for (const char16_t* text : texts) {
        EXPECT_EQ(LastKeyFromName(QStringView(text)), std::nullopt)
            << QStringView(text).toString().toStdString();
    }
}

// Each limit entry's text shows the step its Set press applies, and leads to the limit screen right
// after its own number.
TEST(MachineProtocolEntries, LimitEntriesShowTheirStep)
{
    for (int32_t item = 0; item < ItemCount; ++item) {
        const Entry& entry = Entries[static_cast<size_t>(item)];
        SCOPED_TRACE(std::string(entry.Text));
        if (!IsLimitEntry(item)) {
            EXPECT_EQ(entry.LimitStep, 0);
            continue;
        }
        const std::string prefix = ">Change ";
        ASSERT_EQ(entry.Text.substr(0, prefix.size()), prefix);
        const std::string step(entry.Text.substr(prefix.size()));
        EXPECT_EQ(std::stoi(step), entry.LimitStep);
        EXPECT_EQ(LimitScreen(item), item + 1);
        EXPECT_FALSE(IsSetLongScreen(LimitScreen(item)));
    }
    EXPECT_EQ(LimitScreen(ItemLimitMinus1000), ScreenLimitMinus1000);
    EXPECT_EQ(LimitScreen(ItemLimitPlus1), ScreenLimitPlus1);
}

// The record's codes 0 to 4 are the five fill states; a fill runs while started or filling and has
// ended when stopped by hand or by its limit.
TEST(FillStatusCodes, NameTheStatesTheRecordCarries)
{
    struct Case
    {
        int32_t Code;
        std::optional<FillStatus> Status;
        bool Running;
        bool Ended;
    };
    const Case cases[] = {
        {-1, std::nullopt, false, false},
        {0, FillStatus::Stopped, false, false},
        {1, FillStatus::Started, true, false},
        {2, FillStatus::Filling, true, false},
        {3, FillStatus::StoppedManual, false, true},
        {4, FillStatus::StoppedAuto, false, true},
        {5, std::nullopt, false, false},
        {std::numeric_limits<int32_t>::min(), std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Code);
        EXPECT_EQ(FillStatusOf(c.Code), c.Status);
        if (!c.Status)
            continue;
        EXPECT_EQ(Code(*c.Status), c.Code);
        EXPECT_EQ(IsFillRunning(*c.Status), c.Running);
        EXPECT_EQ(IsFillEnd(*c.Status), c.Ended);
    }
}

} // namespace
