#pragma once

// What the typing tests read off the X server: the keycodes typing may
// borrow, and the event of a keymap change.

#include "tests/support/x11/x11_event_window.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zelvo::testing {

// The keycodes that hold no keysym at all.
inline std::vector<std::uint8_t> emptyKeycodes(const X11Keymap& keymap) {
  std::vector<std::uint8_t> empty;
  for (std::size_t keycode = 0; keycode < keymap.rows().size(); ++keycode) {
    const auto& row = keymap.rows()[keycode];
    if (!row.empty() && std::all_of(row.begin(), row.end(), [](std::uint32_t keysym) { return keysym == 0; })) {
      empty.push_back(static_cast<std::uint8_t>(keycode));
    }
  }
  return empty;
}

// Every client hears of every change of the keyboard's keymap: this event.
inline bool isKeymapChange(const xcb_generic_event_t& event) {
  return (event.response_type & 0x7F) == XCB_MAPPING_NOTIFY &&
         reinterpret_cast<const xcb_mapping_notify_event_t&>(event).request == XCB_MAPPING_KEYBOARD;
}

}  // namespace zelvo::testing
