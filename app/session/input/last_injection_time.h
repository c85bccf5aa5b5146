#pragma once

#include <atomic>
#include <chrono>

namespace zelvo {

// The time of the last input event injected for the client, so that the host
// can tell the local user's own activity from it. The input sinks stamp it on
// "zelvo.pipeline" and the controller reads it on the main thread; both are
// atomic. The distant past (time_point::min()) until the first event.
class LastInjectionTime {
public:
  using Clock = std::chrono::steady_clock;

  Clock::time_point read() const { return Clock::time_point(Clock::duration(ticks_.load(std::memory_order_relaxed))); }

  // Sets it to `when`: now, by default.
  void stamp(Clock::time_point when = Clock::now()) {
    ticks_.store(when.time_since_epoch().count(), std::memory_order_relaxed);
  }

private:
  static_assert(std::atomic<Clock::rep>::is_always_lock_free);
  std::atomic<Clock::rep> ticks_{Clock::time_point::min().time_since_epoch().count()};
};

}  // namespace zelvo
