// The message store's bucket numbers.
#include "catalog/catalog.h"

#include <gtest/gtest.h>

TEST(store_hash, buckets_of_known_keys)
{
    // 1.5: ((49 * 31) + 46) * 31 + 53 = 48568, and 48568 mod 101 = 88.
    EXPECT_EQ(store_hash("1.5"), 88u);
    EXPECT_EQ(store_hash(""), 0u);
}
