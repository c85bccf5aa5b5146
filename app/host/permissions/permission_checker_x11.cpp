#include "app/host/permissions/permission_checker_x11.h"

#include "app/session/x11/x11_connection.h"
#include "app/session/x11/x11_permissions.h"

namespace zelvo {
namespace {

// The server still answers on it; XCB notices a lost server only when it
// next reads.
bool answers(X11Connection& connection) {
  if (connection.isBroken()) {
    return false;
  }
  return connection.reply(xcb_get_input_focus_reply, xcb_get_input_focus(connection.get())) != nullptr;
}

}  // namespace

PermissionCheckerX11::PermissionCheckerX11(std::string xDisplay) : xDisplay_(std::move(xDisplay)) {}

PermissionCheckerX11::~PermissionCheckerX11() = default;

X11Connection* PermissionCheckerX11::connection() {
  if (connection_ && answers(*connection_)) {
    return connection_.get();
  }
  // Gone, or a new server in its place: its extensions are asked afresh.
  connection_ = X11Connection::open(xDisplay_);
  return connection_.get();
}

bool PermissionCheckerX11::screenRecording() {
  auto* connection = this->connection();
  return connection != nullptr && canReadScreen(*connection);
}

bool PermissionCheckerX11::accessibility() {
  auto* connection = this->connection();
  return connection != nullptr && canInjectInput(*connection);
}

}  // namespace zelvo
