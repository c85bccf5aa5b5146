#pragma once

#include "app/session/x11/x11_connection.h"

#include <xcb/damage.h>

#include <memory>
#include <optional>
#include <string>

namespace zelvo {

// Screen area that changed: a rectangle of the watched drawable.
struct X11Area {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool intersects(const X11Area& other) const {
    return x < other.x + other.width && other.x < x + width && y < other.y + other.height && other.y < y + height;
  }
  friend bool operator==(const X11Area&, const X11Area&) = default;
};

// A DAMAGE object on one drawable (the root window: it reports drawing into
// every window on the screen). The server sends one notification each time
// the bounding box of the damage grows; clear() empties it again. Used on
// the thread of its connection, which must outlive it.
class X11Damage {
public:
  static std::unique_ptr<X11Damage> create(X11Connection& connection, xcb_drawable_t drawable,
                                           std::string* failure = nullptr);
  ~X11Damage();
  X11Damage(const X11Damage&) = delete;
  X11Damage& operator=(const X11Damage&) = delete;

  // The damaged area an event of this object reports; nothing for any
  // other event.
  std::optional<X11Area> damagedArea(const xcb_generic_event_t& event) const;

  // Empties the damage so that the next drawing is reported again. Its
  // only possible failure is a lost connection, which the owner notices on
  // its next reply.
  void clear();

private:
  X11Damage(X11Connection& connection, xcb_damage_damage_t damage, std::uint8_t notifyEvent);

  X11Connection& connection_;
  xcb_damage_damage_t damage_;
  std::uint8_t notifyEvent_;
};

}  // namespace zelvo
