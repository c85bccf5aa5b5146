/*
 * Checks a scope object that renames the calling thread for its lifetime and restores the old name
 * at the end. Threads started meanwhile take the temporary name, because a new Linux thread
 * inherits its creator's. Each test body runs on a helper thread.
 */
#include "core/protocol/thread_name_scope.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace zelvo {
namespace {

// 16 bytes hold the longest Linux thread name, 15 characters, and its ending zero.
std::string currentName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Runs on a thread of its own, so that the test runner's name is not touched.
template <typename Body>
void onNamedThread(const char* name, Body body) {
  std::thread thread([&] {
    pthread_setname_np(pthread_self(), name);
    body();
  });
  thread.join();
}

TEST(ThreadNameScopeTest, ThreadsStartedInTheScopeTakeItsNameAndTheCallerGetsItsOwnBack) {
  onNamedThread("zelvo.pipeline", [] {
    std::string startedInside;
    {
      ThreadNameScope naming("zelvo.hevc");
      EXPECT_EQ(currentName(), "zelvo.hevc");
      std::thread worker([&] { startedInside = currentName(); });
      // Joining first makes it valid to read the string the worker wrote.
      worker.join();
    }
    EXPECT_EQ(startedInside, "zelvo.hevc");
    EXPECT_EQ(currentName(), "zelvo.pipeline");
    std::string startedAfter;
    std::thread worker([&] { startedAfter = currentName(); });
    worker.join();
    EXPECT_EQ(startedAfter, "zelvo.pipeline");
  });
}

TEST(ThreadNameScopeTest, ATooLongNameChangesNothing) {
  onNamedThread("zelvo.capture", [] {
    {
      // pthread_setname_np refuses names over 15 characters, and this one has 26.
      ThreadNameScope naming("a-name-longer-than-fifteen");
      EXPECT_EQ(currentName(), "zelvo.capture");
    }
    EXPECT_EQ(currentName(), "zelvo.capture");
  });
}

}  // namespace
}  // namespace zelvo
