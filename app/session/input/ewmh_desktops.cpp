#include "app/session/input/ewmh_desktops.h"

#include "app/session/x11/x11_connection.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace zelvo {
namespace {

// Up to this many 32-bit values of a property.
constexpr std::uint32_t maxValues = 4096;

XcbPtr<xcb_get_property_reply_t> readProperty(const X11Connection& connection, xcb_window_t window, xcb_atom_t property,
                                              xcb_atom_t type) {
  auto answer = connection.reply(xcb_get_property_reply,
                                 xcb_get_property(connection.get(), 0, window, property, type, 0, maxValues));
  if (!answer || answer->type != type || answer->format != 32) {
    return nullptr;
  }
  return answer;
}

std::span<const std::uint32_t> values(const xcb_get_property_reply_t& reply) {
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(&reply));
  return {data, reply.value_len};
}

std::optional<std::uint32_t> readFirst(const X11Connection& connection, xcb_window_t window, xcb_atom_t property,
                                       xcb_atom_t type) {
  auto answer = readProperty(connection, window, property, type);
  if (!answer || answer->value_len < 1) {
    return std::nullopt;
  }
  return values(*answer)[0];
}

}  // namespace

std::optional<EwmhDesktops::State> EwmhDesktops::read(X11Connection& connection) {
  const xcb_atom_t check = connection.internAtom("_NET_SUPPORTING_WM_CHECK", true);
  const xcb_atom_t supported = connection.internAtom("_NET_SUPPORTED", true);
  const xcb_atom_t current = connection.internAtom("_NET_CURRENT_DESKTOP", true);
  const xcb_atom_t number = connection.internAtom("_NET_NUMBER_OF_DESKTOPS", true);
  if (check == XCB_ATOM_NONE || supported == XCB_ATOM_NONE || current == XCB_ATOM_NONE || number == XCB_ATOM_NONE) {
    return std::nullopt;
  }
  // A window manager that has gone leaves its root properties behind; its
  // check window, which names itself, goes with it.
  const std::optional<std::uint32_t> wmWindow = readFirst(connection, connection.root(), check, XCB_ATOM_WINDOW);
  if (!wmWindow || *wmWindow == XCB_WINDOW_NONE ||
      readFirst(connection, *wmWindow, check, XCB_ATOM_WINDOW) != *wmWindow) {
    return std::nullopt;
  }
  auto supportedList = readProperty(connection, connection.root(), supported, XCB_ATOM_ATOM);
  if (!supportedList) {
    return std::nullopt;
  }
  const std::span<const std::uint32_t> atoms = values(*supportedList);
  if (std::find(atoms.begin(), atoms.end(), current) == atoms.end()) {
    return std::nullopt;
  }
  const std::optional<std::uint32_t> currentDesktop =
      readFirst(connection, connection.root(), current, XCB_ATOM_CARDINAL);
  const std::optional<std::uint32_t> count = readFirst(connection, connection.root(), number, XCB_ATOM_CARDINAL);
  if (!currentDesktop || !count) {
    return std::nullopt;
  }
  return State{*currentDesktop, *count};
}

bool EwmhDesktops::request(X11Connection& connection, std::uint32_t index) {
  const std::optional<std::uint32_t> atom = requestAtom(connection);
  return atom && taken(connection, send(connection, *atom, index));
}

std::optional<std::uint32_t> EwmhDesktops::requestAtom(X11Connection& connection) {
  const xcb_atom_t current = connection.internAtom("_NET_CURRENT_DESKTOP");
  if (current == XCB_ATOM_NONE) {
    return std::nullopt;
  }
  return current;
}

std::uint32_t EwmhDesktops::send(X11Connection& connection, std::uint32_t atom, std::uint32_t index) {
  xcb_client_message_event_t message;
  std::memset(&message, 0, sizeof message);
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = connection.root();
  message.type = atom;
  message.data.data32[0] = index;
  message.data.data32[1] = XCB_CURRENT_TIME;
  const auto cookie = xcb_send_event_checked(connection.get(), 0, connection.root(),
                                             XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                                             reinterpret_cast<const char*>(&message));
  connection.flush();
  return cookie.sequence;
}

bool EwmhDesktops::taken(X11Connection& connection, std::uint32_t sent) {
  return !connection.check(xcb_void_cookie_t{sent});
}

}  // namespace zelvo
