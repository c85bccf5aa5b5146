#pragma once

#include <cstdint>
#include <optional>

namespace zelvo {

class X11Connection;

// The desktops ("Spaces") of a window manager that follows EWMH, read from
// the root window and switched by a request to the window manager. Works on
// the caller's connection and thread.
class EwmhDesktops {
public:
  struct State {
    std::uint32_t current = 0;
    std::uint32_t count = 0;
    friend bool operator==(const State&, const State&) = default;
  };

  // Nothing unless a window manager is running (its check window is alive)
  // and announces a current desktop and their number.
  static std::optional<State> read(X11Connection& connection);

  // Asks the window manager to show desktop `index`; false when the request
  // was refused by the server.
  static bool request(X11Connection& connection, std::uint32_t index);

  // request() in parts, so that sending waits for nothing: the atom that
  // names the request (nothing without one), the request sent (its number),
  // then whether the server took it.
  static std::optional<std::uint32_t> requestAtom(X11Connection& connection);
  static std::uint32_t send(X11Connection& connection, std::uint32_t atom, std::uint32_t index);
  static bool taken(X11Connection& connection, std::uint32_t sent);
};

}  // namespace zelvo
