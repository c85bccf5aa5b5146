#pragma once

#include "app/host/relaunch/relauncher.h"

#include <cstddef>
#include <functional>

namespace zelvo {

// Counts relaunches; `onRelaunch` lets a test see what had happened by then.
// Main thread.
class FakeRelauncher final : public Relauncher {
public:
  void relaunch() override {
    ++relaunchCalls_;
    if (onRelaunch) {
      onRelaunch();
    }
  }
  std::size_t relaunchCalls() const { return relaunchCalls_; }

  std::function<void()> onRelaunch;

private:
  std::size_t relaunchCalls_ = 0;
};

}  // namespace zelvo
