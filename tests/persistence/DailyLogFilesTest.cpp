/*
 * Checks how DailyLogFiles::Split cuts a run of log rows into pieces, each with the stamp of its
 * file, the index of its first row and a row count. The table cases hold plain time texts; RowsAt
 * turns them into rows, and the test splits these against one fixed connection stamp. The pieces
 * are compared with the expected ones and then walked to show that they cover the rows without gap
 * or overlap. PrintTo makes a failed comparison readable.
 */
#include "persistence/DailyLogFiles.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/persistence/QtPrinters.h"

namespace {

// Puts the time text in column 0 and a running number from 1 in column 1, so that no two rows are
// equal even when their times are.
std::vector<LogRow::Row> RowsAt(const std::vector<const char*>& times)
{
    std::vector<LogRow::Row> rows;
    for (size_t i = 0; i < times.size(); ++i) {
        LogRow::Row row;
        row[0] = QString::fromLatin1(times[i]);
        row[1] = QString::number(i + 1);
        rows.push_back(row);
    }
    return rows;
}

} // namespace

// Where argument-dependent lookup finds it.
namespace DailyLogFiles {
// Shows where a piece starts and how many rows it takes: three rows from the start print as
// "2026-12-16-08-30-05 [0, +3)".
void PrintTo(const Piece& piece, std::ostream* out)
{
    *out << piece.Stamp.toStdString() << " [" << piece.First << ", +" << piece.Count << ")";
}
} // namespace DailyLogFiles

struct SplitCase
{
    const char* Name;
    bool NewFileAtMidnight;
    std::vector<const char*> Times;
    std::vector<DailyLogFiles::Piece> Expected;

    friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.Name; }
};

class DailyLogFilesSplit : public ::testing::TestWithParam<SplitCase>
{
};

// The connection below starts on 16 December at 08:30:05.
TEST_P(DailyLogFilesSplit, SendsEveryRowToTheFileOfItsDayInOrder)
{
    const SplitCase& c = GetParam();
    const std::vector<LogRow::Row> rows = RowsAt(c.Times);
    const std::vector<DailyLogFiles::Piece> pieces =
        DailyLogFiles::Split(QStringLiteral("2026-12-16-08-30-05"), rows, c.NewFileAtMidnight);
    EXPECT_EQ(pieces, c.Expected);
    // Each row exactly once, in order.
    size_t next = 0;
    // In CrossingTwoMidnights the pieces start at 0, 1 and 3 with 1, 2 and 2 rows, so next goes 0,
    // 1, 3, 5 and ends at the row count.
    for (const DailyLogFiles::Piece& piece : pieces) {
        EXPECT_EQ(piece.First, next);
        next += piece.Count;
    }
    EXPECT_EQ(next, rows.size());
}

// The connection's day keeps the stamp with its connect time; a later day gets midnight, even if
// its first row is from 10:00. A clock set back opens a further piece instead of joining an
// earlier one, so a stamp can occur twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, DailyLogFilesSplit,
    ::testing::Values(
        SplitCase{"SameDay",
                  true,
                  {"2026-12-16 08:30:05.120", "2026-12-16 12:00:00.000", "2026-12-16 23:59:59.999"},
                  {{"2026-12-16-08-30-05", 0, 3}}},
        SplitCase{"CrossingOneMidnight",
                  true,
                  {"2026-12-16 23:59:59.800", "2026-12-16 23:59:59.900", "2026-12-17 00:00:00.000",
                   "2026-12-17 00:00:00.100"},
                  {{"2026-12-16-08-30-05", 0, 2}, {"2026-12-17-00-00-00", 2, 2}}},
        SplitCase{
            "CrossingTwoMidnights",
            true,
            {"2026-12-16 23:59:59.900", "2026-12-17 00:00:00.100", "2026-12-17 23:59:59.900",
             "2026-12-18 00:00:00.100", "2026-12-18 07:00:00.000"},
            {{"2026-12-16-08-30-05", 0, 1}, {"2026-12-17-00-00-00", 1, 2}, {"2026-12-18-00-00-00", 3, 2}}},
        SplitCase{"LaterDayOnly",
                  true,
                  {"2026-12-20 10:00:00.000", "2026-12-20 10:00:00.100"},
                  {{"2026-12-20-00-00-00", 0, 2}}},
        SplitCase{
            "ClockSetBackToTheConnectDay",
            true,
            {"2026-12-17 00:00:00.100", "2026-12-16 23:59:59.950", "2026-12-17 00:00:00.200"},
            {{"2026-12-17-00-00-00", 0, 1}, {"2026-12-16-08-30-05", 1, 1}, {"2026-12-17-00-00-00", 2, 1}}},
        SplitCase{"OptionOff",
                  false,
                  {"2026-12-16 23:59:59.900", "2026-12-17 00:00:00.100", "2026-12-18 00:00:00.100"},
                  {{"2026-12-16-08-30-05", 0, 3}}},
        SplitCase{"NoRowsStillNameTheFirstFile", true, {}, {{"2026-12-16-08-30-05", 0, 0}}},
        SplitCase{
            "TimeWithoutADateStaysInTheFirstFile",
            true,
            {"", "2026-12-17 00:00:00.100", "17.12.2026 00:00"},
            {{"2026-12-16-08-30-05", 0, 1}, {"2026-12-17-00-00-00", 1, 1}, {"2026-12-16-08-30-05", 2, 1}}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.Name); });
