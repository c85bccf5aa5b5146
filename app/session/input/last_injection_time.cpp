/*
 * Keeps a single steady-clock time for the whole process as an atomic tick count, so that one
 * thread can store it while another reads it without a lock.
 */
#include "app/session/input/last_injection_time.h"

#include <atomic>

namespace zelvo {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<Clock::rep> lastInjection{Clock::time_point::min().time_since_epoch().count()};
static_assert(std::atomic<Clock::rep>::is_always_lock_free);

}  // namespace

Clock::time_point lastInjectionTime() {
  return Clock::time_point(Clock::duration(lastInjection.load(std::memory_order_relaxed)));
}

void stampInjectionTime(Clock::time_point when) {
  lastInjection.store(when.time_since_epoch().count(), std::memory_order_relaxed);
}

}  // namespace zelvo
