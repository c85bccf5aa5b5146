#include "core/link/admission_slots.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {
namespace {

// Holders at capacity, each either still waiting for its hello (evictable)
// or past it, and which one a newcomer must displace.
struct EvictionCase {
  std::string name;
  std::vector<bool> waitingForHello;   // oldest first
  std::optional<std::size_t> evicted;  // none: the newcomer is refused
};

class AdmissionEvictionTest : public ::testing::TestWithParam<EvictionCase> {};

TEST_P(AdmissionEvictionTest, NewcomerDisplacesTheOldestHolderStillWaitingForItsHello) {
  const auto& param = GetParam();
  AdmissionSlots slots(param.waitingForHello.size());
  std::vector<std::optional<AdmissionSlots::Slot>> held;
  std::vector<int> evictions(param.waitingForHello.size(), 0);
  for (std::size_t i = 0; i < param.waitingForHello.size(); ++i) {
    held.push_back(slots.tryAcquire());
    ASSERT_TRUE(held.back());
    // The holder ends itself when evicted: its slot goes with it, from
    // inside the eviction.
    held.back()->setEviction([&, i, waiting = param.waitingForHello[i]] {
      if (!waiting) {
        return false;
      }
      ++evictions[i];
      held[i].reset();
      return true;
    });
  }
  auto newcomer = slots.tryAcquire();
  EXPECT_EQ(newcomer.has_value(), param.evicted.has_value());
  for (std::size_t i = 0; i < evictions.size(); ++i) {
    EXPECT_EQ(evictions[i], param.evicted == i ? 1 : 0) << "holder " << i;
  }
  EXPECT_EQ(slots.inUse(), slots.capacity());
}

INSTANTIATE_TEST_SUITE_P(Cases, AdmissionEvictionTest,
                         ::testing::Values(EvictionCase{"AllIdleTheOldestGoes", {true, true, true}, 0},
                                           EvictionCase{"PastHelloIsSkipped", {false, true, true}, 1},
                                           EvictionCase{"OnlyTheNewestIsIdle", {false, false, true}, 2},
                                           EvictionCase{"NoneIdleRefuses", {false, false, false}, std::nullopt}),
                         [](const auto& info) { return info.param.name; });

TEST(AdmissionSlotsTest, HoldersWithoutAnEvictionAreNeverDisplaced) {
  AdmissionSlots slots(1);
  auto first = slots.tryAcquire();
  ASSERT_TRUE(first);
  EXPECT_FALSE(slots.tryAcquire());
  // An eviction that ends its holder without releasing the slot itself still
  // makes room.
  first->setEviction([] { return true; });
  auto second = slots.tryAcquire();
  ASSERT_TRUE(second);
  EXPECT_EQ(slots.inUse(), 1u);
  first.reset();  // the displaced holder's late release frees nothing more
  EXPECT_EQ(slots.inUse(), 1u);
  second->release();
  EXPECT_EQ(slots.inUse(), 0u);
  EXPECT_TRUE(slots.tryAcquire());
}

TEST(AdmissionSlotsTest, SlotsOutliveTheirSetAndMoveWithTheirPlace) {
  std::optional<AdmissionSlots::Slot> kept;
  {
    AdmissionSlots slots(2);
    auto slot = slots.tryAcquire();
    ASSERT_TRUE(slot);
    AdmissionSlots::Slot moved = std::move(*slot);
    EXPECT_FALSE(slot->isHeld());
    EXPECT_TRUE(moved.isHeld());
    EXPECT_EQ(slots.inUse(), 1u);
    kept.emplace(std::move(moved));
  }
  EXPECT_TRUE(kept->isHeld());
  kept.reset();  // released after the set is gone: nothing to crash on
}

}  // namespace
}  // namespace zelvo
