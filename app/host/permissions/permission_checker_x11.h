#pragma once

#include "app/host/permissions/permission_checker.h"

#include <memory>
#include <string>

namespace zelvo {

class X11Connection;

// The permissions as X grants them: Screen Recording when the root window
// can be read back, Accessibility when the server offers XTEST. Asked on one
// kept connection (every display refresh asks, and a connection each time
// would cost the server a client each time), checked by a round trip at
// every call and made again once it broke, so that a server that comes or
// goes is seen at the next call; without a server both are false. Main
// thread.
class PermissionCheckerX11 final : public PermissionChecker {
public:
  explicit PermissionCheckerX11(std::string xDisplay = {});
  ~PermissionCheckerX11() override;

  bool screenRecording() override;
  bool accessibility() override;

private:
  // The kept connection once the server has answered on it, or nothing.
  X11Connection* connection();

  const std::string xDisplay_;
  std::unique_ptr<X11Connection> connection_;
};

}  // namespace zelvo
