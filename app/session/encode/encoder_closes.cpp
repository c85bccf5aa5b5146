/*
 * Counts encoders whose close has not ended and lets the exiting process wait for them. Each
 * Pending owns a Count, which raises the shared counter when made and lowers it when destroyed;
 * the last one wakes waitForAll().
 */
#include "app/session/encode/encoder_closes.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace zelvo {

namespace {

struct Registry {
  std::mutex lock;
  std::condition_variable ended;
  int running = 0;  // under lock
};

// Never destroyed: closing threads reach it while the process exits.
Registry& registry() {
  static Registry* const shared = new Registry;
  return *shared;
}

// Destroyed once the thread's function has returned (its work items and
// queue gone too), with the thread's other thread-local objects.
thread_local std::vector<EncoderCloses::Pending> endingWithThread;

void waitAtExit() {
  if (!EncoderCloses::waitForAll(EncoderCloses::exitWait)) {
    std::fputs("[Zelvo] exiting while an encoder is still closing\n", stderr);
  }
}

}  // namespace

struct EncoderCloses::Pending::Count {
  Count() {
    std::lock_guard hold(registry().lock);
    ++registry().running;
  }
  Count(const Count&) = delete;
  Count& operator=(const Count&) = delete;
  ~Count() {
    Registry& shared = registry();
    std::lock_guard hold(shared.lock);
    // Lowered under the lock, so a waiter cannot miss the change between testing the counter and
    // going to sleep.
    if (--shared.running == 0) {
      shared.ended.notify_all();
    }
  }
};

EncoderCloses::Pending::Pending(std::unique_ptr<Count> count) : count_(std::move(count)) {}
// Defined here, where Count is complete, as unique_ptr needs that to delete it. A moved-from
// Pending holds no Count, so nothing is counted twice.
EncoderCloses::Pending::Pending(Pending&&) noexcept = default;
EncoderCloses::Pending& EncoderCloses::Pending::operator=(Pending&&) noexcept = default;
EncoderCloses::Pending::~Pending() = default;

EncoderCloses::Pending EncoderCloses::begin() {
  // A static local is initialised once even with several threads calling, so the handler is
  // registered a single time.
  static const bool registered = std::atexit(waitAtExit) == 0;
  (void)registered;
  return Pending(std::make_unique<Pending::Count>());
}

void EncoderCloses::endWithThisThread(Pending pending) { endingWithThread.push_back(std::move(pending)); }

bool EncoderCloses::waitForAll(std::chrono::milliseconds limit) {
  Registry& shared = registry();
  std::unique_lock hold(shared.lock);
  // The counter is tested first, so with none running this returns true at once.
  return shared.ended.wait_for(hold, limit, [&] { return shared.running == 0; });
}

}  // namespace zelvo
