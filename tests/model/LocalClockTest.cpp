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

TEST(LocalClock, NowIsCloseToTheSystemLocalTime)
{
    LocalClock clock;
    const QDateTime system = QDateTime::currentDateTime();
    const QDateTime ours = clock.Now();
    EXPECT_LT(std::abs(system.time().msecsTo(ours.time())), 5000);
    EXPECT_EQ(system.date(), ours.date());
}

} // namespace
