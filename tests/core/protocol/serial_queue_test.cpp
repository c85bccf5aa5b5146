/*
 * Exercises a queue that runs its items one after another on a single thread of its own: posting,
 * waiting for a result, delayed work with cancellable handles, and release of the queue at awkward
 * moments. An empty sync() often serves as a barrier, because it returns only after the items
 * posted before it have run. Promises carry results out of work that nobody waits for through
 * sync(). Lambdas capture test locals by reference, so each test has to see its work finished,
 * cancelled or dropped before those locals go away.
 */
#include "core/protocol/serial_queue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvo {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueueTest, RunsWorkInPostingOrderOnItsOwnNamedThread) {
  SerialQueue queue("zelvo.test.queue.long.name");
  std::vector<int> order;
  for (int i = 0; i < 1000; ++i) {
    queue.post([&order, i] { order.push_back(i); });
  }
  // This item queues behind the 1000 posts, so the copy it returns is complete. The vector needs
  // no lock, since only the queue's thread touches it.
  const auto seen = queue.sync([&] { return order; });
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(seen[i], i);
  }

  EXPECT_FALSE(queue.isCurrent());
  EXPECT_TRUE(queue.sync([&] { return queue.isCurrent(); }));
  const std::string threadName = queue.sync([] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::string(name);
  });
  // Linux keeps at most 15 characters of a thread name plus the ending zero, so the long queue
  // name is expected to be cut to its first 15.
  EXPECT_EQ(threadName, "zelvo.test.queu");
}

TEST(SerialQueueTest, PostFromTheQueueRunsAfterTheCurrentItem) {
  SerialQueue queue("zelvo.test");
  std::promise<std::vector<std::string>> result;
  queue.post([&] {
    // Shared ownership keeps the vector alive for the inner item, which runs after the outer
    // lambda has ended.
    auto events = std::make_shared<std::vector<std::string>>();
    queue.post([&, events] {
      events->push_back("inner");
      result.set_value(*events);
    });
    events->push_back("outer done");
  });
  EXPECT_EQ(result.get_future().get(), (std::vector<std::string>{"outer done", "inner"}));
}

TEST(SerialQueueTest, SyncReturnsResultAndPropagatesExceptions) {
  SerialQueue queue("zelvo.test");
  EXPECT_EQ(queue.sync([] { return 42; }), 42);
  auto moveOnly = queue.sync([] { return std::make_unique<int>(7); });
  EXPECT_EQ(*moveOnly, 7);
  EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("inside"); }), std::runtime_error);
  int ran = 0;
  queue.sync([&] { ++ran; });
  EXPECT_EQ(ran, 1);
}

TEST(SerialQueueTest, SyncFromItsOwnQueueThrowsInsteadOfWaitingForever) {
  SerialQueue queue("zelvo.test");
  const bool refused = queue.sync([&] {
    try {
      // Waiting here could never end: the inner item can't start until the current one returns,
      // and that one would be waiting for it.
      queue.sync([] { return 0; });
    } catch (const std::logic_error&) {
      return true;
    }
    return false;
  });
  EXPECT_TRUE(refused);
}

TEST(SerialQueueTest, PostAfterRunsNoSoonerThanTheDelay) {
  SerialQueue queue("zelvo.test");
  std::promise<SerialQueue::Clock::time_point> ran;
  const auto start = SerialQueue::Clock::now();
  auto work = queue.postAfter(30ms, [&] { ran.set_value(SerialQueue::Clock::now()); });
  // Only the lower bound is checked, because a busy machine may run the work late.
  EXPECT_GE(ran.get_future().get() - start, 30ms);
  EXPECT_FALSE(work.isCancelled());
}

TEST(SerialQueueTest, CancelledDelayedWorkNeverRuns) {
  SerialQueue queue("zelvo.test");
  std::atomic<int> cancelledRuns{0};
  std::promise<void> sentinel;
  // Everything is set up inside one item, which occupies the queue's thread, so nothing posted
  // here can run until the setup is finished.
  queue.sync([&] {
    // Cancelled before it is armed.
    auto early = queue.postAfter(1ms, [&] { ++cancelledRuns; });
    early.cancel();
    EXPECT_TRUE(early.isCancelled());
    // Cancelled on the queue after it is armed, before it is due.
    auto armed = queue.postAfter(2ms, [&] { ++cancelledRuns; });
    queue.post([armed]() mutable { armed.cancel(); });
    // Due after both of them.
    queue.postAfter(20ms, [&] { sentinel.set_value(); });
  });
  sentinel.get_future().get();
  // Lets the sentinel's item finish completely before the locals it refers to are destroyed.
  queue.sync([] {});
  EXPECT_EQ(cancelledRuns.load(), 0);
}

TEST(SerialQueueTest, CancelledDelayedWorkLetsGoOfItsWorkBeforeItIsDue) {
  SerialQueue queue("zelvo.test");
  auto held = std::make_shared<int>(0);
  auto work = queue.postAfter(1h, [held] {});
  queue.sync([] {});  // armed now
  // One reference is the local held, the other is the capture inside the pending work.
  ASSERT_EQ(held.use_count(), 2);
  work.cancel();
  // The first item after the cancel stops the timer, the second comes after
  // the stopped timer's completion.
  queue.sync([] {});
  queue.sync([] {});
  EXPECT_EQ(held.use_count(), 1);
}

TEST(SerialQueueTest, DefaultDelayedWorkCountsAsCancelled) {
  SerialQueue::DelayedWork none;
  EXPECT_TRUE(none.isCancelled());
  none.cancel();
}

TEST(SerialQueueTest, QueueCanBeReleasedFromItsOwnWorkItem) {
  auto queue = std::make_unique<SerialQueue>("zelvo.test");
  std::promise<void> posted;
  std::promise<bool> finished;
  // share() gives a copyable future, which keeps the lambda that captures it copyable too.
  queue->post([&, wasPosted = posted.get_future().share()] {
    wasPosted.wait();  // post() has returned on the test thread
    queue.reset();
    // Still running on the released queue's thread: this must be safe.
    finished.set_value(queue == nullptr);
  });
  // Signalled only after post() has returned, since the item destroys the queue and must not do so
  // while post() is still using it.
  posted.set_value();
  EXPECT_TRUE(finished.get_future().get());
}

TEST(SerialQueueTest, ReleasedQueueDropsDelayedWorkSafely) {
  std::atomic<int> runs{0};
  {
    SerialQueue queue("zelvo.test");
    queue.postAfter(1h, [&] { ++runs; });
    queue.sync([] {});
  }
  EXPECT_EQ(runs.load(), 0);
}

TEST(SerialQueueTest, DelayedWorkHandleMayOutliveItsQueue) {
  // A component may keep its handle after the queue is gone; cancelling and
  // releasing it must still be safe.
  std::atomic<int> runs{0};
  SerialQueue::DelayedWork armed;
  SerialQueue::DelayedWork unarmed;
  {
    SerialQueue queue("zelvo.test");
    armed = queue.postAfter(1h, [&] { ++runs; });
    queue.sync([] {});  // armed now
    // Scheduled from within an item, so arming can't happen before that item ends, and the queue
    // is destroyed right after.
    queue.sync([&] { unarmed = queue.postAfter(1h, [&] { ++runs; }); });
  }
  armed.cancel();
  unarmed.cancel();
  EXPECT_TRUE(armed.isCancelled());
  armed = {};
  unarmed = {};
  EXPECT_EQ(runs.load(), 0);
}

}  // namespace
}  // namespace zelvo
