#include "app/session/input/xtest_device.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <cstddef>
#include <limits>

namespace zelvo {

std::unique_ptr<XTestDevice> XTestDevice::open(const std::string& displayName, std::string* failure) {
  std::unique_ptr<X11Connection> connection = X11Connection::open(displayName, failure);
  if (!connection) {
    return nullptr;
  }
  if (!connection->extension(X11Extension::xtest)) {
    if (failure) {
      *failure = "the X server has no XTEST extension";
    }
    return nullptr;
  }
  return std::unique_ptr<XTestDevice>(new XTestDevice(std::move(connection)));
}

XTestDevice::XTestDevice(std::unique_ptr<X11Connection> connection) : connection_(std::move(connection)) {}

void XTestDevice::fake(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y) const {
  // Sent checked so that an error never piles up in the event queue that
  // nobody reads on this connection.
  connection_->discard(
      xcb_test_fake_input_checked(connection_->get(), type, detail, XCB_CURRENT_TIME, connection_->root(), x, y, 0));
  connection_->flush();
  if (observer_) {
    observer_(*this, Sent{type, detail});
  }
}

void XTestDevice::Presses::key(std::uint8_t keycode) const { device_.fake(XCB_KEY_PRESS, keycode, 0, 0); }

void XTestDevice::Presses::button(std::uint8_t button) const { device_.fake(XCB_BUTTON_PRESS, button, 0, 0); }

void XTestDevice::Presses::moveTo(Location to) const {
  constexpr std::int32_t low = std::numeric_limits<std::int16_t>::min();
  constexpr std::int32_t high = std::numeric_limits<std::int16_t>::max();
  device_.fake(XCB_MOTION_NOTIFY, 0, static_cast<std::int16_t>(std::clamp(to.x, low, high)),
               static_cast<std::int16_t>(std::clamp(to.y, low, high)));
}

void XTestDevice::releaseKey(std::uint8_t keycode) const { fake(XCB_KEY_RELEASE, keycode, 0, 0); }

void XTestDevice::releaseButton(std::uint8_t button) const { fake(XCB_BUTTON_RELEASE, button, 0, 0); }

std::optional<XTestDevice::Location> XTestDevice::pointerLocation() const {
  auto answer = connection_->reply(xcb_query_pointer_reply, xcb_query_pointer(connection_->get(), connection_->root()));
  if (!answer || !answer->same_screen) {
    return std::nullopt;
  }
  return Location{answer->root_x, answer->root_y};
}

std::optional<std::bitset<256>> XTestDevice::pressedKeys() const {
  auto answer = connection_->reply(xcb_query_keymap_reply, xcb_query_keymap(connection_->get()));
  if (!answer) {
    return std::nullopt;
  }
  std::bitset<256> keys;
  for (std::size_t byte = 0; byte < 32; ++byte) {
    for (std::size_t bit = 0; bit < 8; ++bit) {
      if ((answer->keys[byte] >> bit) & 1u) {
        keys.set(byte * 8 + bit);
      }
    }
  }
  return keys;
}

std::optional<std::uint8_t> XTestDevice::keycodeFor(std::uint32_t keysym) const {
  const xcb_setup_t* setup = xcb_get_setup(connection_->get());
  const std::uint8_t first = setup->min_keycode;
  const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  auto answer =
      connection_->reply(xcb_get_keyboard_mapping_reply, xcb_get_keyboard_mapping(connection_->get(), first, count));
  if (!answer || answer->keysyms_per_keycode == 0) {
    return std::nullopt;
  }
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(answer.get());
  const int total = xcb_get_keyboard_mapping_keysyms_length(answer.get());
  const int width = answer->keysyms_per_keycode;
  for (int row = 0; row < count && (row + 1) * width <= total; ++row) {
    if (keysyms[row * width] == keysym) {
      return static_cast<std::uint8_t>(first + row);
    }
  }
  return std::nullopt;
}

bool XTestDevice::sync() const {
  return connection_->reply(xcb_get_input_focus_reply, xcb_get_input_focus(connection_->get())) != nullptr;
}

}  // namespace zelvo
