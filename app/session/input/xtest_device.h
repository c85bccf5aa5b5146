#pragma once

#include "app/session/x11/x11_connection.h"
#include "core/session/injection_stop.h"

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zelvo {

// Synthetic keyboard and pointer events through XTEST on an X connection of
// its own. Whoever owns it uses it from one thread at a time. What goes down
// and what moves the pointer is sent only through a gate (pressUnless), so
// that nothing of it reaches the server once control has ended; what goes up
// is sent at any time.
class XTestDevice {
public:
  struct Location {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const Location&, const Location&) = default;
  };

  // One event as it was sent: its core event type (XCB_KEY_PRESS,
  // XCB_BUTTON_RELEASE, XCB_MOTION_NOTIFY...) and its key or button.
  struct Sent {
    std::uint8_t type = 0;
    std::uint8_t detail = 0;
  };
  // Told of every event once it is sent, on the thread that sent it; of one
  // sent within pressUnless while the gate still holds its lock.
  using Observer = std::function<void(const XTestDevice&, const Sent&)>;

  // Keys and buttons down and pointer moves, for the length of one call
  // under a gate that lets them through.
  class Presses {
  public:
    Presses(const Presses&) = delete;
    Presses& operator=(const Presses&) = delete;

    // Each sends one event at once; a failure is dropped (the event is lost).
    void key(std::uint8_t keycode) const;
    void button(std::uint8_t button) const;
    // To root coordinates, limited to what the protocol can carry.
    void moveTo(Location to) const;

  private:
    friend class XTestDevice;
    explicit Presses(const XTestDevice& device) : device_(device) {}
    const XTestDevice& device_;
  };

  // Nothing, with the reason in `failure` when given, when no X server
  // answers at `displayName` (empty: $DISPLAY) or it lacks XTEST.
  static std::unique_ptr<XTestDevice> open(const std::string& displayName, std::string* failure = nullptr);

  XTestDevice(const XTestDevice&) = delete;
  XTestDevice& operator=(const XTestDevice&) = delete;

  X11Connection& connection() const { return *connection_; }

  // Runs `press` with the Presses, under the stop's lock, unless the stop is
  // halted; true when it ran.
  template <typename Press>
  bool pressUnless(const InjectionStop& stop, Press&& press) const {
    return stop.unlessHalted([&] {
      const Presses presses(*this);
      press(presses);
    });
  }
  // The same for a press asked for earlier: unless control has ended since
  // the ticket was taken.
  template <typename Press>
  bool pressUnless(const InjectionTicket& ticket, Press&& press) const {
    return ticket.press([&] {
      const Presses presses(*this);
      press(presses);
    });
  }

  // Each sends one event at once; a failure is dropped (the event is lost).
  void releaseKey(std::uint8_t keycode) const;
  void releaseButton(std::uint8_t button) const;

  // Where the pointer is on the root window, or nothing when it cannot be
  // read (another screen, a lost connection).
  std::optional<Location> pointerLocation() const;
  // The keys the server holds down, from every device.
  std::optional<std::bitset<256>> pressedKeys() const;
  // The first keycode whose first keysym is `keysym`.
  std::optional<std::uint8_t> keycodeFor(std::uint32_t keysym) const;

  // Waits until the server has handled everything sent so far; false when
  // the connection is gone.
  bool sync() const;

  // For tests that act between two events; nothing by default.
  void observe(Observer observer) { observer_ = std::move(observer); }

private:
  explicit XTestDevice(std::unique_ptr<X11Connection> connection);
  void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y) const;

  std::unique_ptr<X11Connection> connection_;
  Observer observer_;
};

}  // namespace zelvo
