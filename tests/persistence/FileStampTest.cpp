#include "persistence/FileStamp.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include "persistence/DailyLogFiles.h"
#include "tests/persistence/QtPrinters.h"

namespace {

// Two digits for every part but the year, in every locale, and the text reads back as the time.
TEST(FileStamp, WritesTheTimeAsDigitsBetweenDashes)
{
    struct Case
    {
        QDateTime Time;
        const char* Text;
    };
    const Case cases[] = {
        {QDateTime(QDate(2026, 12, 16), QTime(15, 4, 5)), "2026-12-16-15-04-05"},
        {QDateTime(QDate(2027, 1, 2), QTime(0, 0, 0)), "2027-01-02-00-00-00"},
        {QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999)), "1999-12-31-23-59-59"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(c.Time.toString(FileStampFormat), QString::fromLatin1(c.Text));
        EXPECT_EQ(QDateTime::fromString(QString::fromLatin1(c.Text), FileStampFormat),
                  c.Time.addMSecs(-c.Time.time().msec()));
    }
}

// The stamp of a day's new log file is that day's midnight in the same format.
TEST(FileStamp, ADaysNewLogFileIsStampedWithItsMidnight)
{
    const QString stamp = DailyLogFiles::StampFor(QStringLiteral("2026-12-16-15-04-05"),
                                                  QStringLiteral("2026-12-17 00:00:01.250"), true);
    EXPECT_EQ(QDateTime::fromString(stamp, FileStampFormat), QDateTime(QDate(2026, 12, 17), QTime(0, 0)));
}

} // namespace
