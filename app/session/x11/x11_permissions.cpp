#include "app/session/x11/x11_permissions.h"

#include "app/session/x11/x11_connection.h"

namespace zelvo {

bool canReadScreen(X11Connection& connection) {
  // One pixel of the root is enough to tell whether the server lets this
  // client read the screen.
  auto cookie = xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, connection.root(), 0, 0, 1, 1, ~0u);
  return connection.reply(xcb_get_image_reply, cookie) != nullptr;
}

bool canInjectInput(X11Connection& connection) { return connection.extension(X11Extension::xtest).has_value(); }

X11Permissions checkX11Permissions(const std::string& displayName) {
  auto connection = X11Connection::open(displayName);
  if (!connection) {
    return {};
  }
  return X11Permissions{canReadScreen(*connection), canInjectInput(*connection)};
}

}  // namespace zelvo
