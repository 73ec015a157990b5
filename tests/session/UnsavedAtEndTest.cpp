#include "session/UnsavedAtEnd.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

struct UnsavedCase
{
    size_t Rows;
    size_t Fills;
    QStringList Lines;
};

class UnsavedAtEndTable : public testing::TestWithParam<UnsavedCase>
{
};

TEST_P(UnsavedAtEndTable, NamesWhatIsLost)
{
    const UnsavedCase& c = GetParam();
    EXPECT_EQ(UnsavedAtEndLines(c.Rows, c.Fills, QStringLiteral("disk full")), c.Lines);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, UnsavedAtEndTable,
    testing::Values(UnsavedCase{0, 0, {}},
                    UnsavedCase{1, 0, {QStringLiteral("1 log row was not saved and is lost: disk full")}},
                    UnsavedCase{3, 0, {QStringLiteral("3 log rows were not saved and are lost: disk full")}},
                    UnsavedCase{0, 1, {QStringLiteral("1 fill was not saved and is lost: disk full")}},
                    UnsavedCase{2, 4,
                                {QStringLiteral("2 log rows were not saved and are lost: disk full"),
                                 QStringLiteral("4 fills were not saved and are lost: disk full")}}));

} // namespace
