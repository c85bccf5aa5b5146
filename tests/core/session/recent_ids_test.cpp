#include "core/session/recent_ids.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

TEST(RecentIDsTest, RepeatedIdIsRefusedUntilForgotten) {
  RecentIDs ids(64);
  EXPECT_TRUE(ids.insert(1000));
  EXPECT_FALSE(ids.insert(1000));
  for (std::uint64_t id = 1; id <= 63; ++id) {
    ASSERT_TRUE(ids.insert(id));
  }
  // 63 newer ids: the first is still remembered.
  EXPECT_FALSE(ids.insert(1000));
  ASSERT_TRUE(ids.insert(64));
  // The 64th newer id pushed it out.
  EXPECT_EQ(ids.size(), 64u);
  EXPECT_TRUE(ids.insert(1000));
  // And re-inserting it evicted the oldest of the newer ones.
  EXPECT_TRUE(ids.insert(1));
  EXPECT_FALSE(ids.insert(64));
}

TEST(RecentIDsTest, ZeroCapacityRemembersNothing) {
  RecentIDs ids(0);
  EXPECT_TRUE(ids.insert(5));
  EXPECT_TRUE(ids.insert(5));
  EXPECT_EQ(ids.size(), 0u);
}

}  // namespace
}  // namespace zelvo
