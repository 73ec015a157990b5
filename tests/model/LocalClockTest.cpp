#include "model/LocalClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "model/LogRow.h"

namespace {

// Runs a test body under a given TZ, restoring the previous one afterwards.
class TimeZoneScope
{
public:
    explicit TimeZoneScope(const char* tz)
    {
        if (const char* old = std::getenv("TZ"))
            Saved = old, HadTz = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZoneScope()
    {
        if (HadTz)
            setenv("TZ", Saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string Saved;
    bool HadTz = false;
};

TEST(LocalClock, ReadsAsTheLocalWallClock)
{
    struct Case
    {
        const char* Tz;
        qint64 Utc;
        const char* Expected;
    };
    // 2026-12-14 12:57:31.045 UTC, and a summer time in Berlin; then just around a DST switch.
    const Case cases[] = {
        {"UTC0", 1797253051045, "2026-12-14 12:57:31.045"},
        {"Europe/Berlin", 1797253051045, "2026-12-14 13:57:31.045"},
        {"America/New_York", 1797253051045, "2026-12-14 07:57:31.045"},
        {"Europe/Berlin", 1782475200007, "2026-06-26 14:00:00.007"},
    };
    for (const auto& c : cases) {
        TimeZoneScope tz(c.Tz);
        LocalClock clock;
        EXPECT_EQ(LogRow::FormatTime(clock.At(c.Utc)), QString::fromLatin1(c.Expected)) << c.Tz;
        // Agrees with the full local-time conversion.
        EXPECT_EQ(LogRow::FormatTime(clock.At(c.Utc)),
                  QDateTime::fromMSecsSinceEpoch(c.Utc).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    }
}

TEST(LocalClock, FollowsADaylightSavingChangeWithinASecond)
{
    TimeZoneScope tz("Europe/Berlin");
    LocalClock clock;
    // Summer time ends 2026-10-25 at 01:00 UTC (03:00 local becomes 02:00).
    const qint64 before = 1792890000000 - 500;
    EXPECT_EQ(LogRow::FormatTime(clock.At(before)), QStringLiteral("2026-10-25 02:59:59.500"));
    EXPECT_EQ(LogRow::FormatTime(clock.At(before + 1000)), QStringLiteral("2026-10-25 02:00:00.500"));
}

// Berlin's changes in 2026: summer time begins 2026-03-29 at 01:00 UTC (02:00 local becomes
// 03:00) and ends 2026-10-25 at 01:00 UTC (03:00 local becomes 02:00).
constexpr qint64 SummerTimeBegins = 1774746000000;
constexpr qint64 SummerTimeEnds = 1792890000000;

QString SystemLocalTime(qint64 utcMsecs)
{
    return QDateTime::fromMSecsSinceEpoch(utcMsecs).toLocalTime().toString(
        QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

TEST(LocalClock, TakesTheNewOffsetAtTheFirstCallAfterAChange)
{
    struct Case
    {
        qint64 Change;
        const char* Before; // 00:59:59.500 UTC
        const char* After;  // 01:00:00.100 UTC
    };
    const Case cases[] = {
        {SummerTimeBegins, "2026-03-29 01:59:59.500", "2026-03-29 03:00:00.100"},
        {SummerTimeEnds, "2026-10-25 02:59:59.500", "2026-10-25 02:00:00.100"},
    };
    TimeZoneScope tz("Europe/Berlin");
    for (const auto& c : cases) {
        LocalClock clock;
        EXPECT_EQ(LogRow::FormatTime(clock.At(c.Change - 500)), QString::fromLatin1(c.Before));
        EXPECT_EQ(LogRow::FormatTime(clock.At(c.Change + 100)), QString::fromLatin1(c.After));
    }
}

TEST(LocalClock, AgreesWithTheSystemThroughEachChange)
{
    struct Case
    {
        qint64 Change;
        qint64 Phase; // where the steps fall within a second
        qint64 Step;  // forwards or backwards
    };
    const Case cases[] = {
        {SummerTimeBegins, 0, 100}, {SummerTimeBegins, 30, 100},  {SummerTimeBegins, 99, 100},
        {SummerTimeBegins, 70, 7},  {SummerTimeBegins, 30, -100}, {SummerTimeBegins, 999, -7},
        {SummerTimeEnds, 0, 100},   {SummerTimeEnds, 30, 100},    {SummerTimeEnds, 99, 100},
        {SummerTimeEnds, 70, 7},    {SummerTimeEnds, 30, -100},   {SummerTimeEnds, 999, -7},
    };
    TimeZoneScope tz("Europe/Berlin");
    for (const auto& c : cases) {
        // One clock walks through the six seconds around the change, one step at a time.
        LocalClock clock;
        const qint64 first = c.Step > 0 ? c.Change - 3000 + c.Phase : c.Change + 3000 - c.Phase;
        const qint64 steps = 6000 / std::abs(c.Step);
        for (qint64 i = 0; i < steps; ++i) {
            const qint64 t = first + i * c.Step;
            ASSERT_EQ(LogRow::FormatTime(clock.At(t)), SystemLocalTime(t))
                << "UTC ms " << t << ", phase " << c.Phase << ", step " << c.Step;
        }
    }
}

TEST(LocalClock, NowIsCloseToTheSystemLocalTime)
{
    LocalClock clock;
    const QDateTime system = QDateTime::currentDateTime();
    const QDateTime ours = clock.Now();
    EXPECT_LT(std::abs(system.time().msecsTo(ours.time())), 5000);
    EXPECT_EQ(system.date(), ours.date());
}

} // namespace
