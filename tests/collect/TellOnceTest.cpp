#include "collect/TellOnce.h"

#include <gtest/gtest.h>

namespace {

TEST(TellOnce, EachKeysReasonIsToldOnce)
{
    TellOnce told(10);
    EXPECT_TRUE(told.First("a", "not a record"));
    EXPECT_FALSE(told.First("a", "not a record"));
    EXPECT_TRUE(told.First("b", "not a record"));
    // Another reason for the same key is news; its cause over, the key is told again.
    EXPECT_TRUE(told.First("a", "no sequence number"));
    EXPECT_FALSE(told.First("a", "no sequence number"));
    told.Forget("a");
    EXPECT_TRUE(told.First("a", "no sequence number"));
}

TEST(TellOnce, RemembersABoundedNumberOfKeysOfABoundedLength)
{
    TellOnce told(3);
    for (const char* key : {"a", "b", "c"})
        EXPECT_TRUE(told.First(key, "why"));
    // Full: new keys are neither told nor remembered; the known ones still are.
    EXPECT_FALSE(told.First("d", "why"));
    EXPECT_FALSE(told.Knows("d"));
    EXPECT_TRUE(told.First("c", "another reason"));
    EXPECT_EQ(told.Size(), 3u);

    // Keys alike in their first KeptLength characters count as one.
    TellOnce longKeys(10);
    const QString start(TellOnce::KeptLength, u'x');
    EXPECT_TRUE(longKeys.First(start + "1", QString(100000, u'r')));
    EXPECT_FALSE(longKeys.First(start + "2", QString(100000, u'r')));
    EXPECT_EQ(longKeys.Size(), 1u);
}

} // namespace
