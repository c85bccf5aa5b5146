#pragma once

#include "app/host/power/display_sleeper.h"

#include <cstddef>
#include <functional>

namespace zelvo {

// Counts the requests to put the displays to sleep and the wakes it is
// told of; `onSleep` sees each request as it comes, and each request gets
// the result set last (asleep unless told otherwise). Main thread.
class FakeDisplaySleeper final : public DisplaySleeper {
public:
  DisplaySleepResult sleepNow() override {
    ++sleepCalls_;
    if (auto hook = onSleep) hook();
    return result_;
  }
  void woke() override { ++wakeCalls_; }
  void setResult(DisplaySleepResult result) { result_ = std::move(result); }
  std::size_t sleepCalls() const { return sleepCalls_; }
  std::size_t wakeCalls() const { return wakeCalls_; }

  std::function<void()> onSleep;

private:
  DisplaySleepResult result_ = DisplaySleepResult::slept();
  std::size_t sleepCalls_ = 0;
  std::size_t wakeCalls_ = 0;
};

}  // namespace zelvo
