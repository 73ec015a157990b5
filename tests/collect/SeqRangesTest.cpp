#include "collect/SeqRanges.h"

#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

Ranges Of(const SeqRanges& set)
{
    return Ranges(set.All().begin(), set.All().end());
}

TEST(SeqRanges, NumbersJoinIntoRangesInAnyOrder)
{
    const uint64_t top = std::numeric_limits<uint64_t>::max();
    const struct
    {
        const char* Name;
        Ranges Inserted; // first, last
        Ranges Held;
    } cases[] = {
        {"in order", {{1, 1}, {2, 2}, {3, 3}}, {{1, 3}}},
        {"backwards", {{3, 3}, {2, 2}, {1, 1}}, {{1, 3}}},
        {"a gap", {{1, 1}, {3, 3}}, {{1, 1}, {3, 3}}},
        {"a gap filled", {{1, 1}, {3, 3}, {2, 2}}, {{1, 3}}},
        {"again", {{1, 4}, {2, 3}, {4, 4}}, {{1, 4}}},
        {"over several", {{1, 1}, {3, 3}, {5, 5}, {9, 9}, {2, 6}}, {{1, 6}, {9, 9}}},
        {"touching on both sides", {{1, 2}, {6, 8}, {3, 5}}, {{1, 8}}},
        {"within one", {{1, 10}, {4, 5}}, {{1, 10}}},
        {"the highest number", {{top, top}, {top - 1, top - 1}, {1, 1}}, {{1, 1}, {top - 1, top}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SeqRanges set;
        for (const auto& [first, last] : c.Inserted)
            set.Insert(first, last);
        EXPECT_EQ(Of(set), c.Held);
        // Each range held, and the numbers just outside it not.
        for (const auto& [first, last] : c.Held) {
            EXPECT_TRUE(set.Contains(first));
            EXPECT_TRUE(set.Contains(last));
            EXPECT_FALSE(first > 1 && set.Contains(first - 1)) << first;
            EXPECT_FALSE(last < top && set.Contains(last + 1)) << last;
        }
        EXPECT_EQ(set.Highest(), c.Held.back().second);
    }
}

TEST(SeqRanges, HoldsOnlyWhatWasPutIn)
{
    SeqRanges set;
    EXPECT_EQ(set.Highest(), std::nullopt);
    EXPECT_FALSE(set.Contains(1));
    set.Insert(uint64_t(1) << 62);
    set.Insert(2, 4);
    for (const uint64_t seq : {uint64_t(1), uint64_t(5), (uint64_t(1) << 62) - 1, (uint64_t(1) << 62) + 1})
        EXPECT_FALSE(set.Contains(seq)) << seq;
    for (const uint64_t seq : {uint64_t(2), uint64_t(3), uint64_t(4), uint64_t(1) << 62})
        EXPECT_TRUE(set.Contains(seq)) << seq;
    SeqRanges other;
    other.Insert(5, 7);
    set.Insert(other);
    EXPECT_EQ(Of(set), (Ranges{{2, 7}, {uint64_t(1) << 62, uint64_t(1) << 62}}));
}

} // namespace
