#include "tests/support/fake_main_scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zelvo {
namespace {

using namespace std::chrono_literals;

// The fake that the controller's tests drive must keep the scheduler's
// promises: order, delays, cancellation.
class FakeMainSchedulerTest : public ::testing::Test {
protected:
  void record(std::string what) { trace.push_back(std::move(what) + "@" + std::to_string(scheduler.now().count())); }

  FakeMainScheduler scheduler;
  std::vector<std::string> trace;
};

TEST_F(FakeMainSchedulerTest, PostedWorkWaitsForRunPending) {
  scheduler.post([&] { record("a"); });
  scheduler.post([&] {
    record("b");
    scheduler.post([&] { record("c"); });
  });
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(scheduler.postedWaiting(), 2u);
  EXPECT_EQ(scheduler.runPending(), 3u);
  EXPECT_EQ(trace, (std::vector<std::string>{"a@0", "b@0", "c@0"}));
  EXPECT_EQ(scheduler.postCount(), 3u);
}

TEST_F(FakeMainSchedulerTest, AdvanceRunsDueWorkInTimeOrderAtItsTime) {
  scheduler.postAfter(300ms, [&] { record("late"); });
  scheduler.postAfter(100ms, [&] {
    record("early");
    scheduler.post([&] { record("posted by early"); });
    scheduler.postAfter(50ms, [&] { record("chained"); });
  });
  scheduler.postAfter(100ms, [&] { record("tie"); });
  scheduler.advance(99ms);
  EXPECT_TRUE(trace.empty());
  scheduler.advance(1000ms);
  EXPECT_EQ(trace,
            (std::vector<std::string>{"early@100", "posted by early@100", "tie@100", "chained@150", "late@300"}));
  EXPECT_EQ(scheduler.now(), 1099ms);
  EXPECT_EQ(scheduler.delays(), (std::vector<std::chrono::milliseconds>{300ms, 100ms, 100ms, 50ms}));
}

TEST_F(FakeMainSchedulerTest, CancelledWorkIsSkipped) {
  auto work = scheduler.postAfter(10ms, [&] { record("cancelled"); });
  scheduler.postAfter(20ms, [&] { record("kept"); });
  EXPECT_EQ(scheduler.delayedWaiting(), 2u);
  work.cancel();
  EXPECT_EQ(scheduler.delayedWaiting(), 1u);
  scheduler.advance(1s);
  EXPECT_EQ(trace, std::vector<std::string>{"kept@20"});
  EXPECT_EQ(scheduler.delayedWaiting(), 0u);
}

TEST_F(FakeMainSchedulerTest, WorkMayBePostedFromOtherThreads) {
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) {
      scheduler.post([&] { trace.push_back("x"); });
    }
  });
  poster.join();
  EXPECT_EQ(scheduler.runPending(), 100u);
}

}  // namespace
}  // namespace zelvo
