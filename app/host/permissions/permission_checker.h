#pragma once

namespace zelvo {

// What the desktop session lets this program do, asked afresh on every call
// (no prompt). Main thread only.
class PermissionChecker {
public:
  PermissionChecker() = default;
  PermissionChecker(const PermissionChecker&) = delete;
  PermissionChecker& operator=(const PermissionChecker&) = delete;
  virtual ~PermissionChecker() = default;

  // The screen can be read back.
  virtual bool screenRecording() = 0;
  // Synthetic input can be injected.
  virtual bool accessibility() = 0;
};

}  // namespace zelvo
