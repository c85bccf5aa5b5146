#pragma once

#include "app/host/permissions/permission_checker.h"

#include <string>

namespace zelvo {

// The permissions as X grants them: Screen Recording when the root window
// can be read back, Accessibility when the server offers XTEST. Each call
// opens a short connection of its own, so that a server that comes or goes
// is seen at the next call; without a server both are false. Main thread.
class PermissionCheckerX11 final : public PermissionChecker {
public:
  explicit PermissionCheckerX11(std::string xDisplay = {}) : xDisplay_(std::move(xDisplay)) {}

  bool screenRecording() override;
  bool accessibility() override;

private:
  const std::string xDisplay_;
};

}  // namespace zelvo
