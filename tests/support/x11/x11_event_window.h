#pragma once

// A window of the test's own on the X server named by $DISPLAY (or another
// one), for tests that watch the input events that reach it. Header-only: only tests that
// link XCB include it.

#include "app/session/x11/x11_connection.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::testing {

// The first keysym of every keycode, read from the server now.
class X11Keymap {
public:
  explicit X11Keymap(const X11Connection& connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection.get());
    first_ = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    reply_ = connection.reply(xcb_get_keyboard_mapping_reply,
                              xcb_get_keyboard_mapping(connection.get(), first_, static_cast<std::uint8_t>(count)));
    if (reply_) {
      const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply_.get());
      const int width = reply_->keysyms_per_keycode;
      rows_.assign(256, {});
      for (int row = 0; row < count; ++row) {
        rows_[first_ + row].assign(keysyms + row * width, keysyms + (row + 1) * width);
      }
    }
  }

  bool valid() const { return reply_ != nullptr; }
  std::uint32_t firstKeysym(std::uint8_t keycode) const {
    return rows_.empty() || rows_[keycode].empty() ? 0 : rows_[keycode][0];
  }
  const std::vector<std::vector<std::uint32_t>>& rows() const { return rows_; }

private:
  std::uint8_t first_ = 0;
  XcbPtr<xcb_get_keyboard_mapping_reply_t> reply_;
  std::vector<std::vector<std::uint32_t>> rows_;
};

// An override-redirect window over the whole screen (so that no window
// manager moves it), selecting key, button and motion events.
class X11EventWindow {
public:
  using Event = XcbPtr<xcb_generic_event_t>;
  static constexpr std::chrono::seconds patience{10};

  explicit X11EventWindow(const std::string& display = {}) {
    connection_ = X11Connection::open(display);
    if (!connection_) {
      ADD_FAILURE() << "no X server at $DISPLAY";
      return;
    }
    const xcb_screen_t& screen = connection_->screen();
    window_ = xcb_generate_id(connection_->get());
    const std::uint32_t values[] = {screen.white_pixel, 1,
                                    XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                        XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    connection_->check(xcb_create_window_checked(
        connection_->get(), XCB_COPY_FROM_PARENT, window_, screen.root, 0, 0, screen.width_in_pixels,
        screen.height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.root_visual,
        XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values));
    xcb_map_window(connection_->get(), window_);
    connection_->flush();
    if (!waitFor([](const xcb_generic_event_t& e) { return (e.response_type & 0x7F) == XCB_MAP_NOTIFY; })) {
      ADD_FAILURE() << "the test window was not mapped";
    }
    xcb_set_input_focus(connection_->get(), XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    sync();
    drain();
  }

  ~X11EventWindow() {
    if (connection_) {
      xcb_destroy_window(connection_->get(), window_);
      sync();
    }
  }

  X11Connection& connection() { return *connection_; }
  xcb_window_t id() const { return window_; }
  bool ok() const { return connection_ != nullptr; }

  // Waits until the server has handled this client's requests; events caused
  // by other clients' requests that the server handled before are queued by
  // then.
  void sync() { connection_->reply(xcb_get_input_focus_reply, xcb_get_input_focus(connection_->get())); }

  // The next event that matches; events before it are dropped. Nothing when
  // none came within `patience`.
  Event waitFor(const std::function<bool(const xcb_generic_event_t&)>& matches) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      while (Event event = connection_->pollEvent()) {
        if (matches(*event)) {
          return event;
        }
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || connection_->isBroken()) {
        return nullptr;
      }
      pollfd fd{connection_->fileDescriptor(), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

  // Puts a mark among this window's events: the events of what the server
  // handles after it come after the mark.
  void mark() {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window_;
    message.type = XCB_ATOM_NOTICE;
    // With no event mask, the event goes to the window's creator: this client.
    xcb_send_event(connection_->get(), 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    connection_->flush();
  }
  static bool isMark(const xcb_generic_event_t& event) { return (event.response_type & 0x7F) == XCB_CLIENT_MESSAGE; }

  Event waitForType(std::uint8_t type) {
    return waitFor([type](const xcb_generic_event_t& e) { return (e.response_type & 0x7F) == type; });
  }

  // Every event queued now, after a round trip.
  std::vector<Event> drain() {
    sync();
    std::vector<Event> events;
    while (Event event = connection_->pollEvent()) {
      events.push_back(std::move(event));
    }
    return events;
  }

  void warpPointer(std::int16_t x, std::int16_t y) {
    xcb_warp_pointer(connection_->get(), XCB_WINDOW_NONE, connection_->root(), 0, 0, 0, 0, x, y);
    connection_->flush();
  }

  // The pointer's position on the root and the buttons and modifiers held.
  XcbPtr<xcb_query_pointer_reply_t> queryPointer() {
    return connection_->reply(xcb_query_pointer_reply, xcb_query_pointer(connection_->get(), connection_->root()));
  }

  // How many keys the server holds down.
  int pressedKeyCount() {
    auto answer = connection_->reply(xcb_query_keymap_reply, xcb_query_keymap(connection_->get()));
    if (!answer) {
      ADD_FAILURE() << "cannot read the keymap";
      return -1;
    }
    int count = 0;
    for (const std::uint8_t byte : answer->keys) {
      count += __builtin_popcount(byte);
    }
    return count;
  }

private:
  std::unique_ptr<X11Connection> connection_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
};

}  // namespace zelvo::testing
