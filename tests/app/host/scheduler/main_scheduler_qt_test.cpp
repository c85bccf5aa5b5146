#include "app/host/scheduler/main_scheduler_qt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <string>
#include <thread>
#include <vector>

namespace zelvo {
namespace {

using namespace std::chrono_literals;

// Runs the main thread's event loop until `quit` is called or a safety
// limit passes (a hang guard, not a timing check); false on the limit.
class MainLoop {
public:
  bool run() {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop_, [this] {
      timedOut_ = true;
      loop_.quit();
    });
    guard.start(10s);
    loop_.exec();
    return !timedOut_;
  }
  void quit() { loop_.quit(); }

private:
  QEventLoop loop_;
  bool timedOut_ = false;
};

class MainSchedulerQtTest : public ::testing::Test {
protected:
  MainSchedulerQt scheduler;
  MainLoop loop;
  std::vector<std::string> trace;
};

TEST_F(MainSchedulerQtTest, PostedWorkRunsLaterOnTheMainThreadInOrder) {
  scheduler.post([&] { trace.push_back("first"); });
  scheduler.post([&] {
    trace.push_back("second");
    scheduler.post([&] {
      trace.push_back("posted from work");
      loop.quit();
    });
  });
  trace.push_back("after post");
  ASSERT_TRUE(loop.run());
  EXPECT_EQ(trace, (std::vector<std::string>{"after post", "first", "second", "posted from work"}));
}

TEST_F(MainSchedulerQtTest, WorkPostedFromOtherThreadsRunsOnTheMainThread) {
  const auto mainThread = std::this_thread::get_id();
  std::vector<std::thread::id> ranOn;
  int remaining = 8;
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([&] {
      scheduler.post([&] {
        ranOn.push_back(std::this_thread::get_id());
        if (--remaining == 0) {
          loop.quit();
        }
      });
      scheduler.postAfter(1ms, [&] {
        ranOn.push_back(std::this_thread::get_id());
        if (--remaining == 0) {
          loop.quit();
        }
      });
    });
  }
  for (auto& poster : posters) {
    poster.join();
  }
  ASSERT_TRUE(loop.run());
  ASSERT_EQ(ranOn.size(), 8u);
  for (const auto& id : ranOn) {
    EXPECT_EQ(id, mainThread);
  }
}

// The posting thread is not joined before the work runs, so only the
// hand-off orders its write before the work's read: under ThreadSanitizer
// this fails when the sanitizer cannot see that hand-off.
TEST_F(MainSchedulerQtTest, WhatThePosterWroteBeforePostingIsSeenByTheWork) {
  std::string written;
  std::string seen;
  std::thread poster([&] {
    written = "before the post";
    scheduler.post([&] {
      seen = written;
      loop.quit();
    });
  });
  const bool ran = loop.run();
  poster.join();
  ASSERT_TRUE(ran);
  EXPECT_EQ(seen, "before the post");
}

// A backlog of posted work does not hold back what the loop has to do
// besides, such as a termination signal's event from its self-pipe: that
// comes once the item under way ends its slice, not after the backlog.
TEST_F(MainSchedulerQtTest, TheLoopsOwnEventsComeBetweenSlicesOfABacklog) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  QSocketNotifier notifier(fds[0], QSocketNotifier::Read);
  int ranBeforeTheEvent = -1;
  int ran = 0;
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
    char byte = 0;
    while (::read(fds[0], &byte, 1) > 0) {
    }
    ranBeforeTheEvent = ran;
  });
  constexpr int kBacklog = 50;
  for (int i = 0; i < kBacklog; ++i) {
    scheduler.post([&, i] {
      // Each item outlasts a slice.
      std::this_thread::sleep_for(MainSchedulerQt::slice);
      if (i == 0) {
        ASSERT_EQ(::write(fds[1], "x", 1), 1);
      }
      if (++ran == kBacklog) {
        loop.quit();
      }
    });
  }
  ASSERT_TRUE(loop.run());
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_GE(ranBeforeTheEvent, 1);
  EXPECT_LT(ranBeforeTheEvent, kBacklog) << "the event waited for the whole backlog";
}

TEST_F(MainSchedulerQtTest, DelayedWorkRunsOnceAndIsPendingUntilThen) {
  const auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point ranAt;
  ScheduledWork work = scheduler.postAfter(20ms, [&] {
    ranAt = std::chrono::steady_clock::now();
    trace.push_back("delayed");
    loop.quit();
  });
  EXPECT_TRUE(work.isPending());
  ASSERT_TRUE(loop.run());
  EXPECT_FALSE(work.isPending());
  EXPECT_EQ(trace, std::vector<std::string>{"delayed"});
  // Never early.
  EXPECT_GE(ranAt - started, 20ms);
  work.cancel();
  EXPECT_FALSE(work.isPending());
}

TEST_F(MainSchedulerQtTest, CancelledWorkNeverRuns) {
  ScheduledWork cancelled = scheduler.postAfter(1ms, [&] { trace.push_back("cancelled"); });
  ScheduledWork copy = cancelled;
  scheduler.postAfter(30ms, [&] {
    trace.push_back("kept");
    loop.quit();
  });
  copy.cancel();
  EXPECT_FALSE(cancelled.isPending()) << "copies share one item";
  ASSERT_TRUE(loop.run());
  EXPECT_EQ(trace, std::vector<std::string>{"kept"});
}

TEST_F(MainSchedulerQtTest, DroppingTheHandleDoesNotCancel) {
  {
    scheduler.postAfter(1ms, [&] { loop.quit(); });
  }
  EXPECT_TRUE(loop.run());
}

TEST_F(MainSchedulerQtTest, NegativeDelayRunsAsSoonAsPossible) {
  scheduler.postAfter(-5ms, [&] { loop.quit(); });
  EXPECT_TRUE(loop.run());
}

TEST(ScheduledWorkTest, AnEmptyHandleIsNeverPending) {
  ScheduledWork none;
  EXPECT_FALSE(none.isPending());
  none.cancel();
  EXPECT_FALSE(none.claimToRun());
}

TEST(ScheduledWorkTest, TheItemRunsOnlyWhenClaimedBeforeAnyCancel) {
  ScheduledWork claimed = ScheduledWork::pending();
  EXPECT_TRUE(claimed.claimToRun());
  EXPECT_FALSE(claimed.isPending());
  EXPECT_FALSE(claimed.claimToRun()) << "runs once";

  ScheduledWork cancelled = ScheduledWork::pending();
  cancelled.cancel();
  EXPECT_FALSE(cancelled.claimToRun());
}

}  // namespace
}  // namespace zelvo
