#include "session/LocalClock.h"

#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>

#include <QDateTime>
#include <QString>

#include <gtest/gtest.h>

#include "model/LocalTime.h"

// Readable failure messages: the reading as the log writes it.
static void PrintTo(const LocalTime& time, std::ostream* os)
{
    *os << time.Date.toString(Qt::ISODate).toStdString() << ' '
        << time.Time.toString(Qt::ISODateWithMs).toStdString();
}

namespace {

// The local time from the system's own full conversion of a UTC time.
LocalTime SystemLocalTime(qint64 utcMsecs)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(utcMsecs).toLocalTime();
    return {local.date(), local.time()};
}

// "yyyy-MM-dd HH:mm:ss.zzz" read as a local date and time.
LocalTime Reading(const char* text)
{
    const QString s = QString::fromLatin1(text);
    return {QDate::fromString(s.left(10), Qt::ISODate), QTime::fromString(s.mid(11), Qt::ISODateWithMs)};
}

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
    // 2026-12-14 12:57:31.045 UTC, and a summer time in Berlin; then the last and the first
    // millisecond of a local day, and times before the epoch.
    const Case cases[] = {
        {"UTC0", 1797253051045, "2026-12-14 12:57:31.045"},
        {"Europe/Berlin", 1797253051045, "2026-12-14 13:57:31.045"},
        {"America/New_York", 1797253051045, "2026-12-14 07:57:31.045"},
        {"Europe/Berlin", 1782475200007, "2026-06-26 14:00:00.007"},
        {"America/New_York", 1797310800000 - 1, "2026-12-14 23:59:59.999"},
        {"America/New_York", 1797310800000, "2026-12-15 00:00:00.000"},
        {"UTC0", -1, "1969-12-31 23:59:59.999"},
        {"America/New_York", 0, "1969-12-31 19:00:00.000"},
    };
    for (const auto& c : cases) {
        TimeZoneScope tz(c.Tz);
        LocalClock clock;
        EXPECT_EQ(clock.At(c.Utc), Reading(c.Expected)) << c.Tz;
        // Agrees with the full local-time conversion.
        EXPECT_EQ(clock.At(c.Utc), SystemLocalTime(c.Utc)) << c.Tz;
    }
}

TEST(LocalClock, FollowsADaylightSavingChangeWithinASecond)
{
    TimeZoneScope tz("Europe/Berlin");
    LocalClock clock;
    // Summer time ends 2026-10-25 at 01:00 UTC (03:00 local becomes 02:00).
    const qint64 before = 1792890000000 - 500;
    EXPECT_EQ(clock.At(before), Reading("2026-10-25 02:59:59.500"));
    EXPECT_EQ(clock.At(before + 1000), Reading("2026-10-25 02:00:00.500"));
}

// Berlin's changes in 2026: summer time begins 2026-03-29 at 01:00 UTC (02:00 local becomes
// 03:00) and ends 2026-10-25 at 01:00 UTC (03:00 local becomes 02:00).
constexpr qint64 SummerTimeBegins = 1774746000000;
constexpr qint64 SummerTimeEnds = 1792890000000;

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
        EXPECT_EQ(clock.At(c.Change - 500), Reading(c.Before));
        EXPECT_EQ(clock.At(c.Change + 100), Reading(c.After));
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
            ASSERT_EQ(clock.At(t), SystemLocalTime(t))
                << "UTC ms " << t << ", phase " << c.Phase << ", step " << c.Step;
        }
    }
}

TEST(LocalClock, NowIsCloseToTheSystemLocalTime)
{
    LocalClock clock;
    const QDateTime system = QDateTime::currentDateTime();
    const LocalTime ours = clock.Now();
    EXPECT_LT(std::abs(system.time().msecsTo(ours.Time)), 5000);
    EXPECT_EQ(system.date(), ours.Date);
}

} // namespace
