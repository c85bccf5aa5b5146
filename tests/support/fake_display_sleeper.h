#pragma once

#include "app/host/power/display_sleeper.h"

#include <cstddef>

namespace zelvo {

// Counts the requests to put the displays to sleep. Main thread.
class FakeDisplaySleeper final : public DisplaySleeper {
public:
  void sleepNow() override { ++sleepCalls_; }
  std::size_t sleepCalls() const { return sleepCalls_; }

private:
  std::size_t sleepCalls_ = 0;
};

}  // namespace zelvo
