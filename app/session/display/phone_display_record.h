#pragma once

#include "app/session/display/randr_screen.h"
#include "app/session/x11/x11_connection.h"

#include <cstdint>
#include <optional>
#include <span>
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

  // The property's 32-bit items, which any X client can set: nothing when
  // they do not hold one of our records.
  static std::optional<PhoneDisplayRecord> fromWords(std::span<const std::uint32_t> words);
  std::vector<std::uint32_t> toWords() const;

  friend bool operator==(const PhoneDisplayRecord&, const PhoneDisplayRecord&) = default;
};

}  // namespace zelvo
