/*
 * Checks the decimal text of 64-bit integers, both as a new string and appended to an existing
 * one. Written-out literals cover both ends of the range, and a sweep of values is then compared
 * with QString::number.
 */
#include "model/DecimalText.h"

#include <cstdint>
#include <limits>

#include <QString>

#include <gtest/gtest.h>

#include "tests/model/ModelPrinters.h"

namespace {

TEST(DecimalText, PlainSignedDecimals)
{
    struct Case
    {
        int64_t Value;
        const char* Text;
    };
    const Case cases[] = {
        {0, "0"},
        {7, "7"},
        {-7, "-7"},
        {10, "10"},
        {-100, "-100"},
        {1000000, "1000000"},
        {2147483647, "2147483647"},
        {2147483648LL, "2147483648"},
        {-2147483648LL, "-2147483648"},
        {-4294967295LL, "-4294967295"},
        {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(DecimalText::From(c.Value), QString::fromLatin1(c.Text));
        // Starts from non-empty text, so an Append that replaced its target instead of extending
        // it would fail.
        QString text = QStringLiteral("Cur. limit ");
        DecimalText::Append(text, c.Value);
        EXPECT_EQ(text, QStringLiteral("Cur. limit ") + QString::fromLatin1(c.Text));
    }
}

TEST(DecimalText, MatchesQtsCLocaleFormat)
{
    // Powers of three and their neighbours cover every digit count, both signs.
    for (int64_t power = 1; power < std::numeric_limits<int64_t>::max() / 3; power *= 3) {
        // The loop bound keeps power * 3 below the int64_t maximum, so none of these six
        // neighbours overflows.
        for (const int64_t value : {power - 1, power, power + 1, -power + 1, -power, -power - 1}) {
            ASSERT_EQ(DecimalText::From(value), QString::number(value)) << value;
        }
    }
}

} // namespace
