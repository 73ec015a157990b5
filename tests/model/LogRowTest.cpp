#include "model/LogRow.h"

#include <cstdint>
#include <ctime>
#include <limits>

#include <QByteArray>
#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>
#include <QtGlobal>

#include <gtest/gtest.h>

#include "tests/model/ModelPrinters.h"

namespace {

// Positions of the columns in a row.
enum Column
{
    TimeColumn,
    ContainerNumberColumn,
    WeightColumn,
    WeightTaredColumn,
    TareColumn,
    WeightLimitColumn,
    ActionColumn,
    FillStatusColumn,
    DurationColumn,
    HoldColumn
};

const LocalTime SampleTime{QDate(2026, 3, 7), QTime(9, 5, 3, 7)};

TEST(LogRowCaptions, TenColumnsInOrder)
{
    const char* expected[] = {"TIME",         "CONTAINER NUMBER", "WEIGHT",      "WEIGHT TARED", "TARE",
                              "WEIGHT LIMIT", "ACTION",           "FILL STATUS", "DURATION",     "HOLD"};
    const auto& captions = LogRow::ColumnCaptions();
    for (int i = 0; i < LogRow::ColumnCount; ++i)
        EXPECT_EQ(captions[i], QString::fromLatin1(expected[i])) << "column " << i;
}

TEST(LogRowBuild, EveryColumnOfOneRecord)
{
    StatusRecord r;
    r.ContainerNumber = 12;
    r.Weight = 1520;
    r.Tare = 120;
    r.WeightLimit = 1000;
    r.FillStatus = 2;
    r.AutoFill = true;
    r.Duration = 45;
    const LogRow::Row row = LogRow::Build(r, false, SampleTime);
    const char* expected[] = {"2026-03-07 09:05:03.007",
                              "12",
                              "1520",
                              "1400",
                              "120",
                              "1000",
                              "Auto fill",
                              "Filling",
                              "45",
                              "false"};
    for (int i = 0; i < LogRow::ColumnCount; ++i)
        EXPECT_EQ(row[i], QString::fromLatin1(expected[i])) << "column " << i;
}

TEST(LogRowBuild, NumbersAsPlainSignedDecimals)
{
    struct Case
    {
        int64_t ContainerNumber;
        int32_t Weight;
        int32_t Tare;
        int32_t WeightLimit;
        int64_t Duration;
        const char* Texts[5]; // CONTAINER NUMBER, WEIGHT, WEIGHT TARED, TARE, WEIGHT LIMIT
        const char* DurationText;
    };
    constexpr int32_t Max32 = std::numeric_limits<int32_t>::max();
    constexpr int32_t Min32 = std::numeric_limits<int32_t>::min();
    constexpr int64_t Max64 = std::numeric_limits<int64_t>::max();
    constexpr int64_t Min64 = std::numeric_limits<int64_t>::min();
    const Case cases[] = {
        {0, 0, 0, 0, 0, {"0", "0", "0", "0", "0"}, "0"},
        {7, 0, 5, -1, -3, {"7", "0", "-5", "5", "-1"}, "-3"},
        // The tared weight is computed in 64 bits: no wrap-around.
        {1, Max32, -1, 10, 1, {"1", "2147483647", "2147483648", "-1", "10"}, "1"},
        {-1, Min32, Max32, Min32, 2, {"-1", "-2147483648", "-4294967295", "2147483647", "-2147483648"}, "2"},
        {Max64,
         1000000,
         0,
         Max32,
         Min64,
         {"9223372036854775807", "1000000", "1000000", "0", "2147483647"},
         "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Weight " << c.Weight << " Tare " << c.Tare);
        StatusRecord r;
        r.ContainerNumber = c.ContainerNumber;
        r.Weight = c.Weight;
        r.Tare = c.Tare;
        r.WeightLimit = c.WeightLimit;
        r.Duration = c.Duration;
        const LogRow::Row row = LogRow::Build(r, false, SampleTime);
        EXPECT_EQ(row[ContainerNumberColumn], QString::fromLatin1(c.Texts[0]));
        EXPECT_EQ(row[WeightColumn], QString::fromLatin1(c.Texts[1]));
        EXPECT_EQ(row[WeightTaredColumn], QString::fromLatin1(c.Texts[2]));
        EXPECT_EQ(row[TareColumn], QString::fromLatin1(c.Texts[3]));
        EXPECT_EQ(row[WeightLimitColumn], QString::fromLatin1(c.Texts[4]));
        EXPECT_EQ(row[DurationColumn], QString::fromLatin1(c.DurationText));
    }
}

TEST(LogRowBuild, ActionByPriority)
{
    struct Case
    {
        bool Weighing;
        bool AutoFillAborted;
        bool AutoFill;
        bool ManualFill;
        const char* Action;
    };
    const Case cases[] = {
        {false, false, false, false, "Idle"},
        {false, false, false, true, "Manual fill"},
        {false, false, true, false, "Auto fill"},
        {false, false, true, true, "Auto fill"},
        {false, true, false, false, "Auto fill aborted"},
        {false, true, true, true, "Auto fill aborted"},
        {true, false, false, false, "Weighing"},
        {true, false, true, false, "Weighing"},
        {true, true, true, true, "Weighing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "weighing " << c.Weighing << " aborted " << c.AutoFillAborted
                                        << " auto " << c.AutoFill << " manual " << c.ManualFill);
        StatusRecord r;
        r.Weighing = c.Weighing;
        r.AutoFillAborted = c.AutoFillAborted;
        r.AutoFill = c.AutoFill;
        r.ManualFill = c.ManualFill;
        EXPECT_EQ(LogRow::Build(r, false, SampleTime)[ActionColumn], QString::fromLatin1(c.Action));
    }
}

TEST(LogRowBuild, FillStatusWords)
{
    struct Case
    {
        int32_t FillStatus;
        const char* Text;
    };
    const Case cases[] = {
        {0, "Stopped"},
        {1, "Started"},
        {2, "Filling"},
        {3, "Stopped [manual]"},
        {4, "Stopped [auto]"},
        {5, "N/A"},
        {-1, "N/A"},
        {std::numeric_limits<int32_t>::max(), "N/A"},
        {std::numeric_limits<int32_t>::min(), "N/A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "FillStatus " << c.FillStatus);
        StatusRecord r;
        r.FillStatus = c.FillStatus;
        EXPECT_EQ(LogRow::Build(r, false, SampleTime)[FillStatusColumn], QString::fromLatin1(c.Text));
    }
}

TEST(LogRowBuild, HoldMark)
{
    const StatusRecord r;
    EXPECT_EQ(LogRow::Build(r, true, SampleTime)[HoldColumn], QStringLiteral("true"));
    EXPECT_EQ(LogRow::Build(r, false, SampleTime)[HoldColumn], QStringLiteral("false"));
}

// The TIME column of a row built at the given local date and time.
QString TimeText(const QDate& date, const QTime& time)
{
    return LogRow::Build(StatusRecord{}, false, LocalTime{date, time})[TimeColumn];
}

TEST(LogRowTime, FixedWidthFields)
{
    struct Case
    {
        QDate Date;
        QTime Time;
        const char* Text;
    };
    const Case cases[] = {
        {QDate(2026, 3, 7), QTime(9, 5, 3, 7), "2026-03-07 09:05:03.007"},
        // 7 ms into a minute: seconds and milliseconds keep their leading zeros.
        {QDate(2026, 3, 7), QTime(14, 31, 0, 7), "2026-03-07 14:31:00.007"},
        {QDate(2024, 1, 1), QTime(0, 0, 0, 0), "2024-01-01 00:00:00.000"},
        {QDate(2023, 12, 31), QTime(23, 59, 59, 999), "2023-12-31 23:59:59.999"},
        {QDate(2024, 2, 29), QTime(12, 0, 0, 10), "2024-02-29 12:00:00.010"},
        {QDate(999, 10, 15), QTime(1, 2, 3, 40), "0999-10-15 01:02:03.040"},
        // Years beyond four digits keep all of them; years before the common era keep their sign.
        {QDate(12345, 6, 7), QTime(8, 9, 10, 11), "12345-06-07 08:09:10.011"},
        {QDate(-44, 3, 15), QTime(10, 0, 0, 0), "-0044-03-15 10:00:00.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(TimeText(c.Date, c.Time), QString::fromLatin1(c.Text));
    }
}

TEST(LogRowTime, EveryHourMinuteSecondAndMillisecondOfADay)
{
    // Odd steps through a whole day reach every hour and many minutes, seconds and milliseconds;
    // each field is read back from its place in the text.
    const QDate date(2025, 8, 14);
    for (int msecs = 0; msecs < 24 * 3600 * 1000; msecs += 7919 * 13) {
        const QTime time = QTime::fromMSecsSinceStartOfDay(msecs);
        const QString text = TimeText(date, time);
        ASSERT_EQ(text.size(), 23) << "msecs " << msecs;
        ASSERT_EQ(text.first(11), QStringLiteral("2025-08-14 ")) << "msecs " << msecs;
        ASSERT_EQ(text[13], u':');
        ASSERT_EQ(text[16], u':');
        ASSERT_EQ(text[19], u'.');
        ASSERT_EQ(text.mid(11, 2).toInt(), time.hour()) << "msecs " << msecs;
        ASSERT_EQ(text.mid(14, 2).toInt(), time.minute()) << "msecs " << msecs;
        ASSERT_EQ(text.mid(17, 2).toInt(), time.second()) << "msecs " << msecs;
        ASSERT_EQ(text.mid(20, 3).toInt(), time.msec()) << "msecs " << msecs;
    }
}

TEST(LogRowTime, TheLocalTimeAsGivenWhateverTheTimeZone)
{
    // The row writes the wall-clock reading it is given; no time zone is applied to it.
    const QByteArray saved = qgetenv("TZ");
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    for (const char* tz : {"UTC0", "Europe/Berlin", "America/New_York", "Asia/Kolkata"}) {
        SCOPED_TRACE(tz);
        qputenv("TZ", tz);
        tzset();
        EXPECT_EQ(TimeText(QDate(2031, 11, 30), QTime(18, 42, 9, 450)),
                  QStringLiteral("2031-11-30 18:42:09.450"));
    }
    if (hadTz)
        qputenv("TZ", saved);
    else
        qunsetenv("TZ");
    tzset();
}

TEST(LogRowBuild, IndependentOfTheLocale)
{
    // Neither the time nor the numbers take the locale's digits, grouping or signs.
    StatusRecord r;
    r.ContainerNumber = 1234567;
    r.Weight = -1520000;
    r.Tare = 120;
    r.WeightLimit = 1000000;
    r.Duration = std::numeric_limits<int64_t>::min();
    const LocalTime t{QDate(2026, 3, 7), QTime(9, 5, 3, 7)};
    const QLocale saved;
    for (const QLocale& locale :
         {QLocale(QLocale::Arabic, QLocale::Egypt), QLocale(QLocale::German), QLocale(QLocale::Persian),
          QLocale(QLocale::Hindi), QLocale(QLocale::Swedish)}) {
        SCOPED_TRACE(locale.name().toStdString());
        QLocale::setDefault(locale);
        const LogRow::Row row = LogRow::Build(r, false, t);
        EXPECT_EQ(row[TimeColumn], QStringLiteral("2026-03-07 09:05:03.007"));
        EXPECT_EQ(row[ContainerNumberColumn], QStringLiteral("1234567"));
        EXPECT_EQ(row[WeightColumn], QStringLiteral("-1520000"));
        EXPECT_EQ(row[WeightTaredColumn], QStringLiteral("-1520120"));
        EXPECT_EQ(row[TareColumn], QStringLiteral("120"));
        EXPECT_EQ(row[WeightLimitColumn], QStringLiteral("1000000"));
        EXPECT_EQ(row[DurationColumn], QStringLiteral("-9223372036854775808"));
    }
    QLocale::setDefault(saved);
}

TEST(LogRowTime, InvalidTimeGivesEmptyText)
{
    EXPECT_TRUE(LogRow::Build(StatusRecord{}, false, LocalTime{})[TimeColumn].isEmpty());
    EXPECT_TRUE(TimeText(QDate(2026, 3, 7), QTime()).isEmpty());
    EXPECT_TRUE(TimeText(QDate(), QTime(9, 5, 3, 7)).isEmpty());
}

} // namespace
