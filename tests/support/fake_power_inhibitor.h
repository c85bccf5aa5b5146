#pragma once

#include "app/host/power/power_inhibitor.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zelvo {

// An inhibition that only records: acquire succeeds unless the test says
// otherwise. Main thread.
class FakePowerInhibitor final : public PowerInhibitor {
public:
  bool acquire(std::string_view reason) override {
    ++acquireCalls_;
    reasons_.emplace_back(reason);
    if (!held_ && acquireSucceeds_) {
      held_ = true;
    }
    return held_;
  }
  void release() override {
    ++releaseCalls_;
    held_ = false;
  }
  bool held() const override { return held_; }

  // Whether the next acquire (while none is held) succeeds.
  void setAcquireSucceeds(bool succeeds) { acquireSucceeds_ = succeeds; }

  std::size_t acquireCalls() const { return acquireCalls_; }
  std::size_t releaseCalls() const { return releaseCalls_; }
  const std::vector<std::string>& reasons() const { return reasons_; }

private:
  bool held_ = false;
  bool acquireSucceeds_ = true;
  std::size_t acquireCalls_ = 0;
  std::size_t releaseCalls_ = 0;
  std::vector<std::string> reasons_;
};

}  // namespace zelvo
