#include "app/host/permissions/permission_checker_x11.h"

#include "app/session/x11/x11_connection.h"
#include "app/session/x11/x11_permissions.h"

namespace zelvo {

bool PermissionCheckerX11::screenRecording() {
  const auto connection = X11Connection::open(xDisplay_);
  return connection && canReadScreen(*connection);
}

bool PermissionCheckerX11::accessibility() {
  const auto connection = X11Connection::open(xDisplay_);
  return connection && canInjectInput(*connection);
}

}  // namespace zelvo
