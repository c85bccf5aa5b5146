#include "core/session/latest_request.h"

#include "tests/support/fake_main_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace zelvo {
namespace {

// A request kind whose work may stay under way until the test ends it.
struct Requests {
  std::shared_ptr<FakeMainScheduler> scheduler = std::make_shared<FakeMainScheduler>();
  std::vector<int> applied;
  bool underWay = false;
  bool startsWork = false;
  std::unique_ptr<LatestRequest<int>> request = std::make_unique<LatestRequest<int>>(
      scheduler,
      [this](int value) {
        applied.push_back(value);
        underWay = startsWork;
      },
      [this] { return underWay; });

  void burst(int from, int to) {
    const auto inbox = request->inbox();
    for (int i = from; i <= to; ++i) inbox.offer(i);
  }
  void workEnds() {
    underWay = false;
    request->settled();
  }
};

struct Case {
  const char* name;
  std::function<void(Requests&)> steps;
  std::vector<int> applied;
};

TEST(LatestRequestTest, ABurstCostsNoMoreThanItsLastRequest) {
  const Case cases[] = {
      {"one burst: one hop, the newest",
       [](Requests& r) {
         r.burst(1, 1000);
         EXPECT_EQ(r.scheduler->postedWaiting(), 1u);
         r.scheduler->runPending();
       },
       {1000}},
      {"bursts between turns: one each",
       [](Requests& r) {
         r.burst(1, 10);
         r.scheduler->runPending();
         r.burst(11, 20);
         r.scheduler->runPending();
       },
       {10, 20}},
      {"work under way absorbs what comes behind it",
       [](Requests& r) {
         r.startsWork = true;
         r.burst(1, 10);
         r.scheduler->runPending();
         r.burst(11, 500);
         r.scheduler->runPending();
         r.burst(501, 1000);
         EXPECT_EQ(r.scheduler->postedWaiting(), 0u);
         r.request->settled();  // still under way: nothing moves
         r.scheduler->runPending();
         r.startsWork = false;
         r.workEnds();
         r.scheduler->runPending();
       },
       {10, 1000}},
      {"settled with nothing waiting does nothing",
       [](Requests& r) {
         r.workEnds();
         r.scheduler->runPending();
       },
       {}},
      {"a session's end drops what it left, hop or parked",
       [](Requests& r) {
         r.burst(1, 5);
         r.request->inbox().cut();
         r.scheduler->runPending();
         r.startsWork = true;
         r.burst(6, 7);
         r.scheduler->runPending();
         r.burst(8, 9);
         r.request->inbox().cut();
         r.startsWork = false;
         r.workEnds();
         r.scheduler->runPending();
       },
       {7}},
      {"the next session's request behind an earlier hop waits for its own",
       [](Requests& r) {
         r.burst(1, 5);
         r.request->inbox().cut();
         r.burst(6, 8);
         EXPECT_EQ(r.scheduler->postedWaiting(), 2u);
         r.scheduler->runPending();
       },
       {8}},
      {"gone: a hop left behind does nothing",
       [](Requests& r) {
         auto inbox = r.request->inbox();
         inbox.offer(1);
         r.request.reset();
         inbox.offer(2);
         r.scheduler->runPending();
       },
       {}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Requests r;
    t.steps(r);
    EXPECT_EQ(r.applied, t.applied);
  }
}

// Requests from another thread while the main thread takes them: each is
// applied at most once, in order, and the last one always is.
TEST(LatestRequestTest, RequestsFromAnotherThreadEndWithTheLast) {
  Requests r;
  std::atomic<bool> done{false};
  std::thread sender([&, inbox = r.request->inbox()] {
    for (int i = 1; i <= 20000; ++i) inbox.offer(i);
    done = true;
  });
  while (!done) {
    r.scheduler->runPending();
  }
  sender.join();
  r.scheduler->runPending();
  ASSERT_FALSE(r.applied.empty());
  EXPECT_EQ(r.applied.back(), 20000);
  EXPECT_TRUE(std::is_sorted(r.applied.begin(), r.applied.end()));
  EXPECT_EQ(std::adjacent_find(r.applied.begin(), r.applied.end()), r.applied.end());
}

}  // namespace
}  // namespace zelvo
