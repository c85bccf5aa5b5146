#include "core/session/live_compositions.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelvo {
namespace {

std::vector<Uuid> ids(std::size_t count) {
  std::vector<Uuid> made;
  for (std::size_t i = 0; i < count; ++i) {
    made.push_back(Uuid::random());
  }
  return made;
}

TEST(LiveCompositionsTest, KeepsAnEntryWithItsProcessUntilErased) {
  LiveCompositions table(4);
  const Uuid id = Uuid::random();
  std::optional<Uuid> abandoned;
  LiveCompositions::Entry& begun = table.open(id, 500, abandoned);
  EXPECT_FALSE(abandoned);
  EXPECT_EQ(begun.pid, 500);
  ASSERT_TRUE(begun.composition.update(1, "hello", false));
  // Opened again: the same entry, its process and text kept.
  LiveCompositions::Entry& again = table.open(id, 600, abandoned);
  EXPECT_FALSE(abandoned);
  EXPECT_EQ(again.pid, 500);
  EXPECT_EQ(again.composition.applied(), "hello");
  EXPECT_EQ(table.size(), 1u);
  table.erase(id);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.open(id, 600, abandoned).composition.applied(), "");
}

TEST(LiveCompositionsTest, BeyondTheCapacityTheLeastRecentlyUsedIsAbandoned) {
  LiveCompositions table(3);
  const std::vector<Uuid> begun = ids(6);
  std::optional<Uuid> abandoned;
  for (std::size_t i = 0; i < 3; ++i) {
    table.open(begun[i], 1, abandoned);
    EXPECT_FALSE(abandoned);
  }
  // The first is used again: the second is now the one left longest.
  table.open(begun[0], 1, abandoned);
  EXPECT_FALSE(abandoned);
  table.open(begun[3], 1, abandoned);
  EXPECT_EQ(abandoned, begun[1]);
  table.open(begun[4], 1, abandoned);
  EXPECT_EQ(abandoned, begun[2]);
  table.open(begun[5], 1, abandoned);
  EXPECT_EQ(abandoned, begun[0]);
  EXPECT_EQ(table.size(), 3u);
  // An abandoned one begins afresh, in the place of the next.
  EXPECT_EQ(table.open(begun[1], 2, abandoned).pid, 2);
  EXPECT_EQ(abandoned, begun[3]);
}

TEST(LiveCompositionsTest, ManyIdsHoldNoMoreThanTheCapacity) {
  LiveCompositions table(8);
  std::optional<Uuid> abandoned;
  std::size_t abandonedCount = 0;
  for (const Uuid& id : ids(10'000)) {
    table.open(id, 1, abandoned);
    abandonedCount += abandoned ? 1 : 0;
    ASSERT_LE(table.size(), 8u);
  }
  EXPECT_EQ(abandonedCount, 10'000u - 8u);
}

}  // namespace
}  // namespace zelvo
