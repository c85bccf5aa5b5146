/*
 * Reads CLOCK_BOOTTIME and adds its seconds and nanoseconds into one time point.
 */
#include "core/session/boot_clock.h"

#include <ctime>

namespace zelvo {

BootClock::time_point BootClock::now() noexcept {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace zelvo
