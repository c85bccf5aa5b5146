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
  LiveCompositions table(4, 4);
  const Uuid id = Uuid::random();
  std::optional<Uuid> abandoned;
  LiveCompositions::Entry* begun = table.open(id, 500, abandoned);
  ASSERT_NE(begun, nullptr);
  EXPECT_FALSE(abandoned);
  EXPECT_EQ(begun->pid, 500);
  ASSERT_TRUE(begun->composition.update(1, "hello", false));
  // Opened again: the same entry, its process and text kept.
  LiveCompositions::Entry* again = table.open(id, 600, abandoned);
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(abandoned);
  EXPECT_EQ(again->pid, 500);
  EXPECT_EQ(again->composition.applied(), "hello");
  EXPECT_EQ(table.size(), 1u);
  // Erased (committed, or its application left the front): begins afresh.
  table.erase(id);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.open(id, 600, abandoned)->composition.applied(), "");
}

TEST(LiveCompositionsTest, BeyondTheCapacityTheLeastRecentlyUsedIsAbandoned) {
  LiveCompositions table(3, 8);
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
  // An abandoned one stays stopped: it takes no place and begins nothing.
  for (const std::size_t stopped : {0, 1, 2}) {
    EXPECT_EQ(table.open(begun[stopped], 2, abandoned), nullptr);
    EXPECT_FALSE(abandoned);
  }
  EXPECT_EQ(table.size(), 3u);
  for (const std::size_t kept : {3, 4, 5}) {
    EXPECT_NE(table.open(begun[kept], 2, abandoned), nullptr);
    EXPECT_FALSE(abandoned);
  }
}

TEST(LiveCompositionsTest, StoppedOnesAreRememberedUpToTheirLimitAndUntilReset) {
  constexpr int memory = 4;
  LiveCompositions table(1, memory);
  const std::vector<Uuid> begun = ids(2 + memory);
  std::optional<Uuid> abandoned;
  table.open(begun[0], 1, abandoned);
  table.open(begun[1], 1, abandoned);
  ASSERT_EQ(abandoned, begun[0]);
  // Clearing the live ones (control ended) keeps the stopped one stopped.
  table.clear();
  EXPECT_EQ(table.open(begun[0], 1, abandoned), nullptr);
  // `memory` more stopped: the first is forgotten and may begin again.
  for (std::size_t i = 1; i < begun.size(); ++i) {
    ASSERT_NE(table.open(begun[i], 1, abandoned), nullptr);
  }
  EXPECT_EQ(table.open(begun[1], 1, abandoned), nullptr);
  EXPECT_NE(table.open(begun[0], 1, abandoned), nullptr);
  // Another session: nothing stopped.
  table.reset();
  EXPECT_EQ(table.size(), 0u);
  for (const Uuid& id : begun) {
    table.clear();
    EXPECT_NE(table.open(id, 1, abandoned), nullptr);
  }
}

TEST(LiveCompositionsTest, ManyIdsHoldNoMoreThanTheCapacity) {
  LiveCompositions table(8, 64);
  std::optional<Uuid> abandoned;
  std::size_t abandonedCount = 0;
  const std::vector<Uuid> begun = ids(10'000);
  for (const Uuid& id : begun) {
    table.open(id, 1, abandoned);
    abandonedCount += abandoned ? 1 : 0;
    ASSERT_LE(table.size(), 8u);
  }
  EXPECT_EQ(abandonedCount, 10'000u - 8u);
  // Only the 64 stopped last are remembered.
  std::size_t stopped = 0;
  for (std::size_t i = 0; i < begun.size() - 8; ++i) {
    table.clear();
    stopped += table.open(begun[i], 1, abandoned) ? 0 : 1;
  }
  EXPECT_EQ(stopped, 64u);
}

}  // namespace
}  // namespace zelvo
