#pragma once

#include "app/session/input/last_injection_time.h"
#include "app/session/input/temporary_keymap.h"
#include "app/session/input/xtest_device.h"
#include "core/protocol/input_action.h"
#include "core/protocol/modifiers.h"
#include "core/protocol/rect.h"
#include "core/protocol/vocabulary.h"
#include "core/session/desktop_steps.h"
#include "core/session/input_sink.h"
#include "core/session/plane_geometry.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvo {

// Carries out the client's input on the X server through XTEST, on a
// connection of its own: pointer moves kept inside the shared display,
// buttons, wheel scrolling, keys by their position on the keyboard, typed
// text and desktop switches. It stamps the time of every injected event on
// its LastInjectionTime, which it shares with whoever watches for the local
// user's own activity.
//
// Called only on "zelvo.pipeline"; key and text events pause that queue.
// It may be destroyed on any thread once no call is running. XTEST keys and
// buttons stay down until released, so everything this sink pressed is
// released by releaseAll and when it is destroyed, and the keycodes it lent
// to typed characters are given back then.
class XTestEventSink final : public InputSink {
public:
  // After every key event, typed key event and desktop switch.
  static constexpr std::chrono::microseconds pause{1500};
  // Scroll amounts come in pixels; the wheel moves in notches.
  static constexpr std::int64_t pixelsPerNotch = 50;
  // Beyond this many notches in one direction, the rest of a scroll is
  // dropped rather than blocking the queue with clicks.
  static constexpr std::int64_t maxNotchesPerScroll = 100;
  // Of the text that follows, what is looked at for keysyms to bind along:
  // more characters than the keyboard has spare keycodes.
  static constexpr std::size_t lookAheadBytes = 4096;

  // For the display whose bounds (global points, which are root pixels) are
  // given; nothing, with the reason logged, when no X server answers at
  // `displayName` (empty: $DISPLAY) or it cannot take synthetic input. It
  // stamps `lastInjection` (a new one when none is given).
  static std::unique_ptr<XTestEventSink> create(const Rect& bounds, const std::string& displayName = {},
                                                std::shared_ptr<LastInjectionTime> lastInjection = nullptr);

  ~XTestEventSink() override;

  void handle(const InputAction& action) override;
  void insertText(const std::string& text) override;
  // Looks at `stop` before every key it presses, the held modifiers it lifts
  // for the text and presses again after it included; a key pressed is
  // always released.
  void insertTextUntil(const std::string& text, const InjectionStop& stop) override;
  // Keys are lent to the characters of `following` too (as much of it as
  // lookAheadBytes holds) when a character of `text` needs a new one.
  void insertTextAhead(const std::string& text, std::string_view following, const InjectionStop& stop) override;
  // Asks the window manager for the desktop beside the one it shows, or
  // beside the one last asked for while it has not yet shown that nor
  // changed on its own.
  bool switchSpace(SpaceDirection direction) override;
  // Each press (a key with the modifiers it carries, a button, a wheel
  // notch, a move, a desktop switch) goes down under `stop`, sent to the
  // server before the stop lets go; releases go through whatever it says,
  // and never move the pointer.
  void handleUntil(const InputAction& action, const InjectionStop& stop) override;
  bool switchSpaceUntil(SpaceDirection direction, const InjectionStop& stop) override;

  // Moves the pointer to a point in global display points, kept inside the
  // display.
  void moveTo(Point point);

  // A point kept inside `bounds`: never left of or above it, and one point
  // short of its right and bottom edges.
  static Point clamp(Point point, const Rect& bounds);

  // Tells `observer` of every event this sink sends, on the thread that
  // sends it.
  void observeEvents(XTestDevice::Observer observer) { device_->observe(std::move(observer)); }

  const Rect& bounds() const { return bounds_; }
  const std::shared_ptr<LastInjectionTime>& lastInjection() const { return lastInjection_; }
  const std::set<MouseButton>& heldButtons() const { return heldButtons_; }
  Modifiers heldModifiers() const { return heldModifiers_; }

private:
  XTestEventSink(const Rect& bounds, std::unique_ptr<XTestDevice> device,
                 std::shared_ptr<LastInjectionTime> lastInjection);
  void stampInjectionTime() { lastInjection_->stamp(); }
  // Runs `press` with the device's presses through the stop of the call
  // under way; true when it ran.
  template <typename Press>
  bool press(Press&& press) {
    return device_->pressUnless(*stop_, std::forward<Press>(press));
  }

  void moveRelative(const InputAction::MoveRelative& move);
  void moveAbsolute(const InputAction::MoveAbsolute& move);
  void button(const InputAction::Button& button);
  void scroll(const InputAction::Scroll& scroll);
  void key(const InputAction::Key& key);
  void releaseAll();

  Point currentLocation() const;
  void wheel(std::int64_t& remainder, std::int64_t pixels, std::uint8_t positiveButton, std::uint8_t negativeButton);
  std::vector<std::uint8_t> heldModifierKeyCodes() const;
  void releaseKeysAndButtons();

  const Rect bounds_;
  const std::shared_ptr<LastInjectionTime> lastInjection_;
  std::unique_ptr<XTestDevice> device_;
  TemporaryKeymap keymap_;  // after device_: gives its keycodes back first
  std::set<MouseButton> heldButtons_;
  Modifiers heldModifiers_;
  // X keycode -> the client's keys that hold it down (Command and Control
  // share one key).
  std::map<std::uint8_t, std::set<KeyCode>> heldKeys_;
  std::int64_t scrollRemainderX_ = 0;
  std::int64_t scrollRemainderY_ = 0;
  // The window manager shows a desktop switch some time after it is asked.
  DesktopSteps steps_;
  // The stop of the calls that come without one: never halted.
  const InjectionStop unstopped_;
  // The stop of the handleUntil or switchSpaceUntil under way.
  const InjectionStop* stop_ = &unstopped_;
};

}  // namespace zelvo
