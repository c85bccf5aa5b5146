#pragma once

#include "app/host/power/display_sleeper.h"

#include <cstddef>
#include <functional>

namespace zelvo {

// Counts the requests to put the displays to sleep and the wakes it is
// told of; `onSleep` sees each request as it comes. Main thread.
class FakeDisplaySleeper final : public DisplaySleeper {
public:
  void sleepNow() override {
    ++sleepCalls_;
    if (auto hook = onSleep) hook();
  }
  void woke() override { ++wakeCalls_; }
  std::size_t sleepCalls() const { return sleepCalls_; }
  std::size_t wakeCalls() const { return wakeCalls_; }

  std::function<void()> onSleep;

private:
  std::size_t sleepCalls_ = 0;
  std::size_t wakeCalls_ = 0;
};

}  // namespace zelvo
