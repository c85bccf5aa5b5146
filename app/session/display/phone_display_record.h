#pragma once

#include "app/session/display/randr_screen.h"
#include "app/session/x11/x11_connection.h"

#include <optional>
#include <vector>

namespace zelvo {

// What the virtual display changed on the screen, kept in a property of the
// root window while it exists, so that a later run can undo what a run that
// ended abruptly left behind.
struct PhoneDisplayRecord {
  xcb_atom_t monitor = XCB_ATOM_NONE;
  RandrSize screenBefore;             // the framebuffer before it grew
  std::vector<RandrCrtc> movedCrtcs;  // where exclusive mode found them

  // Nothing when there is no record or it is not one of ours.
  static std::optional<PhoneDisplayRecord> read(X11Connection& connection);
  std::optional<X11Error> write(X11Connection& connection) const;
  static void erase(X11Connection& connection);

  friend bool operator==(const PhoneDisplayRecord&, const PhoneDisplayRecord&) = default;
};

}  // namespace zelvo
