/*
 * Checks the forecast of how many minutes the free disk space lasts at the present write rate, and
 * the query for free bytes. The forecast is tested as plain arithmetic from a table; the query
 * runs on a real temporary directory and on a path that does not exist.
 */
#include "persistence/DiskSpaceEstimate.h"

#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <QTemporaryDir>

struct EstimateCase
{
    const char* Name;
    uint64_t FreeBytes;
    uint64_t BytesWritten;
    double Seconds;
    std::optional<int64_t> Expected; // none: plenty

    friend void PrintTo(const EstimateCase& c, std::ostream* os) { *os << c.Name; }
};

class DiskSpaceMinutesLeft : public ::testing::TestWithParam<EstimateCase>
{
};

TEST_P(DiskSpaceMinutesLeft, AtThePresentRate)
{
    const EstimateCase& c = GetParam();
    // The result is free bytes over the rate, in whole minutes: 150,000 bytes at 10,000 per 10
    // seconds last 150 seconds, so 2. From an hour on there is no number. Without a rate, nothing
    // written or no time passed, the answer is also none, even with 0 bytes free, whereas 0 means
    // less than a minute.
    EXPECT_EQ(DiskSpaceEstimate::MinutesLeft(c.FreeBytes, c.BytesWritten, c.Seconds), c.Expected);
}

// 1000 bytes a second: 3,600,000 bytes last an hour.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiskSpaceMinutesLeft,
    ::testing::Values(EstimateCase{"ExactlyAnHourIsPlenty", 3'600'000, 10'000, 10, std::nullopt},
                      EstimateCase{"JustUnderAnHour", 3'599'999, 10'000, 10, 59},
                      EstimateCase{"HalfAnHour", 1'800'000, 10'000, 10, 30},
                      EstimateCase{"PartMinutesRoundDown", 150'000, 10'000, 10, 2},
                      EstimateCase{"LessThanAMinute", 59'999, 10'000, 10, 0},
                      EstimateCase{"NothingFree", 0, 10'000, 10, 0},
                      EstimateCase{"NothingWrittenIsPlenty", 0, 0, 10, std::nullopt},
                      EstimateCase{"NoTimePassedIsPlenty", 0, 10'000, 0, std::nullopt},
                      EstimateCase{"LineRateOnATerabyte", 1'000'000'000'000, 150'000, 10, std::nullopt},
                      EstimateCase{"LineRateOnAGigabyte", 1'000'000'000, 150'000, 10, std::nullopt},
                      EstimateCase{"LineRateOnTenMegabytes", 10'000'000, 150'000, 10, 11}),
    [](const ::testing::TestParamInfo<EstimateCase>& info) { return std::string(info.param.Name); });

TEST(DiskSpaceFreeBytes, OfARealDirectoryAndOfNone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::optional<uint64_t> free = DiskSpaceEstimate::FreeBytes(dir.path());
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    // The parent folder is absent too, and the failure must come back as an empty optional, not as
    // 0 bytes.
    EXPECT_FALSE(DiskSpaceEstimate::FreeBytes(dir.filePath("missing/below")).has_value());
}
