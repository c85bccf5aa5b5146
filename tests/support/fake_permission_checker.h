#pragma once

#include "app/host/permissions/permission_checker.h"

#include <cstddef>

namespace zelvo {

// Permissions the test sets; each call is counted. Main thread.
class FakePermissionChecker final : public PermissionChecker {
public:
  bool screenRecording() override {
    ++screenRecordingCalls_;
    return screenRecording_;
  }
  bool accessibility() override {
    ++accessibilityCalls_;
    return accessibility_;
  }

  void setScreenRecording(bool granted) { screenRecording_ = granted; }
  void setAccessibility(bool granted) { accessibility_ = granted; }

  std::size_t screenRecordingCalls() const { return screenRecordingCalls_; }
  std::size_t accessibilityCalls() const { return accessibilityCalls_; }

private:
  bool screenRecording_ = true;
  bool accessibility_ = true;
  std::size_t screenRecordingCalls_ = 0;
  std::size_t accessibilityCalls_ = 0;
};

}  // namespace zelvo
