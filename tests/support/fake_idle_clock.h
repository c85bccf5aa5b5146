#pragma once

#include "app/host/power/idle_clock.h"

#include <cstddef>

namespace zelvo {

// Idle time the test sets (nothing by default: the system cannot tell).
// Main thread.
class FakeIdleClock final : public IdleClock {
public:
  std::optional<std::chrono::milliseconds> sinceLastLocalInput() override {
    ++calls_;
    return idle_;
  }

  void setIdle(std::optional<std::chrono::milliseconds> idle) { idle_ = idle; }
  std::size_t calls() const { return calls_; }

private:
  std::optional<std::chrono::milliseconds> idle_;
  std::size_t calls_ = 0;
};

}  // namespace zelvo
