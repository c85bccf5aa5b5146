#include "core/session/closable_scheduler.h"

#include "tests/support/fake_main_scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace zelvo {
namespace {

using namespace std::chrono_literals;

struct Gate {
  std::shared_ptr<FakeMainScheduler> main = std::make_shared<FakeMainScheduler>();
  ClosableScheduler gate{main};
  std::vector<int> ran;

  void postNow(int id) {
    gate.post([this, id] { ran.push_back(id); });
  }
  void postLater(int id) {
    gate.postAfter(10ms, [this, id] { ran.push_back(id); });
  }
};

TEST(ClosableSchedulerTest, OpenItPassesWorkOnInOrder) {
  Gate g;
  g.postLater(3);
  g.postNow(1);
  g.postNow(2);
  g.main->advance(10ms);
  EXPECT_EQ(g.ran, (std::vector<int>{1, 2, 3}));
}

TEST(ClosableSchedulerTest, OnceClosedNothingWaitingRunsAndNothingMoreIsPosted) {
  Gate g;
  for (int i = 0; i < 1000; ++i) g.postNow(i);
  g.postLater(-1);
  g.gate.close();
  const auto posted = g.main->postCount();
  const auto delayed = g.main->postAfterCount();
  g.postNow(1000);
  const auto late = g.gate.postAfter(10ms, [&g] { g.ran.push_back(1001); });
  EXPECT_EQ(g.main->postCount(), posted) << "posted after the close";
  EXPECT_EQ(g.main->postAfterCount(), delayed) << "delayed after the close";
  EXPECT_FALSE(late.isPending());
  g.main->advance(1s);
  EXPECT_TRUE(g.ran.empty());
  EXPECT_TRUE(g.gate.closed());
}

TEST(ClosableSchedulerTest, WorkInFlightOutlivesTheGateSafely) {
  auto main = std::make_shared<FakeMainScheduler>();
  int ran = 0;
  {
    ClosableScheduler gate(main);
    gate.post([&ran] { ++ran; });
    gate.close();
  }
  main->runPending();
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace zelvo
