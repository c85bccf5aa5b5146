/*
 * Turns the DAMAGE events of one drawable into rectangles. create() makes the server-side object,
 * damagedArea() picks its events out of the connection's stream, and clear() has to follow a
 * report: until then, drawing inside the box already reported raises no new event. The destructor
 * removes the server-side object.
 */
#include "app/session/x11/x11_damage.h"

namespace zelvo {

std::unique_ptr<X11Damage> X11Damage::create(X11Connection& connection, xcb_drawable_t drawable, std::string* failure) {
  const auto damage = connection.extension(X11Extension::damage);
  if (!damage) {
    if (failure) {
      *failure = "the X server has no DAMAGE extension";
    }
    return nullptr;
  }
  const xcb_damage_damage_t id = xcb_generate_id(connection.get());
  auto cookie = xcb_damage_create_checked(connection.get(), id, drawable, XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
  // The id is chosen on the client side, so it names a real object only once this check has
  // passed.
  if (auto error = connection.check(cookie)) {
    if (failure) {
      *failure = "DAMAGE create failed: " + error->describe();
    }
    return nullptr;
  }
  return std::unique_ptr<X11Damage>(
      new X11Damage(connection, id, static_cast<std::uint8_t>(damage->firstEvent + XCB_DAMAGE_NOTIFY)));
}

X11Damage::X11Damage(X11Connection& connection, xcb_damage_damage_t damage, std::uint8_t notifyEvent)
    : connection_(connection), damage_(damage), notifyEvent_(notifyEvent) {}

X11Damage::~X11Damage() {
  connection_.discard(xcb_damage_destroy_checked(connection_.get(), damage_));
  // Without the flush the destroy request could stay in XCB's buffer if nothing else is sent.
  connection_.flush();
}

std::optional<X11Area> X11Damage::damagedArea(const xcb_generic_event_t& event) const {
  if ((event.response_type & 0x7f) != notifyEvent_) {
    return std::nullopt;
  }
  const auto& notify = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
  // Damage objects on one connection share the event code; the handle tells them apart.
  if (notify.damage != damage_) {
    return std::nullopt;
  }
  return X11Area{notify.area.x, notify.area.y, notify.area.width, notify.area.height};
}

void X11Damage::clear() {
  connection_.discard(xcb_damage_subtract_checked(connection_.get(), damage_, XCB_NONE, XCB_NONE));
}

}  // namespace zelvo
