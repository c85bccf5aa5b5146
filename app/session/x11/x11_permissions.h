#pragma once

#include <string>

namespace zelvo {

class X11Connection;

// What this session of X lets the program do. Screen recording: the root
// window can be read back. Accessibility (input injection): the server
// offers XTEST. Without an X server (a Wayland-only session) both are false.
struct X11Permissions {
  bool screenRecording = false;
  bool accessibility = false;
};

bool canReadScreen(X11Connection& connection);
bool canInjectInput(X11Connection& connection);

// Opens a short connection to `displayName` (empty: $DISPLAY) and asks both.
X11Permissions checkX11Permissions(const std::string& displayName = {});

}  // namespace zelvo
