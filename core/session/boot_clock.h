#pragma once

#include <chrono>

namespace zelvo {

// A monotonic clock that keeps counting while the machine is suspended
// (CLOCK_BOOTTIME), for deadlines that must pass during sleep.
struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept;
};

}  // namespace zelvo
