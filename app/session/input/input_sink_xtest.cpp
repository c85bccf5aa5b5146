#include "app/session/input/input_sink_xtest.h"

#include "app/session/input/evdev_key_map.h"
#include "app/session/input/ewmh_desktops.h"
#include "app/session/input/text_keysyms.h"
#include "core/protocol/diag.h"
#include "core/session/space_chord.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace zelvo {
namespace {

constexpr std::uint8_t buttonLeft = 1;
constexpr std::uint8_t buttonRight = 3;
constexpr std::uint8_t wheelUp = 4;
constexpr std::uint8_t wheelDown = 5;
constexpr std::uint8_t wheelLeft = 6;
constexpr std::uint8_t wheelRight = 7;

constexpr std::array<Modifiers, 4> keyModifierBits = {Modifiers::command, Modifiers::shift, Modifiers::option,
                                                      Modifiers::control};

std::uint8_t buttonNumber(MouseButton button) { return button == MouseButton::left ? buttonLeft : buttonRight; }

// Root coordinates of a point: whole pixels, within what X can carry.
std::int32_t coordinate(double value) {
  if (!std::isfinite(value)) {
    return value > 0 ? std::numeric_limits<std::int16_t>::max() : std::numeric_limits<std::int16_t>::min();
  }
  return static_cast<std::int32_t>(std::clamp(std::floor(value), double{std::numeric_limits<std::int16_t>::min()},
                                              double{std::numeric_limits<std::int16_t>::max()}));
}

XTestDevice::Location location(Point point) { return {coordinate(point.x), coordinate(point.y)}; }

// Rounded to the nearest integer, halves away from zero, and limited to the
// signed 32-bit range; a value that is not a number counts as nothing.
std::int64_t roundedScroll(double pixels) {
  if (std::isnan(pixels)) {
    return 0;
  }
  return static_cast<std::int64_t>(std::clamp(std::round(pixels), double{std::numeric_limits<std::int32_t>::min()},
                                              double{std::numeric_limits<std::int32_t>::max()}));
}

// The bit of heldModifiers that a modifier key changes.
std::optional<Modifiers> modifierBit(KeyCode key) {
  switch (key) {
    case KeyCode::command:
    case KeyCode::rightCommand:
      return Modifiers::command;
    case KeyCode::shift:
    case KeyCode::rightShift:
      return Modifiers::shift;
    case KeyCode::option:
    case KeyCode::rightOption:
      return Modifiers::option;
    case KeyCode::control:
    case KeyCode::rightControl:
      return Modifiers::control;
    case KeyCode::function:
      return Modifiers::function;
    default:
      return std::nullopt;
  }
}

void pauseQueue() { std::this_thread::sleep_for(XTestEventSink::pause); }

}  // namespace

std::unique_ptr<XTestEventSink> XTestEventSink::create(const Rect& bounds, const std::string& displayName,
                                                       std::shared_ptr<LastInjectionTime> lastInjection) {
  std::string failure;
  std::unique_ptr<XTestDevice> device = XTestDevice::open(displayName, &failure);
  if (!device) {
    Diag::log("input injection unavailable: " + failure);
    return nullptr;
  }
  if (!lastInjection) {
    lastInjection = std::make_shared<LastInjectionTime>();
  }
  return std::unique_ptr<XTestEventSink>(new XTestEventSink(bounds, std::move(device), std::move(lastInjection)));
}

XTestEventSink::XTestEventSink(const Rect& bounds, std::unique_ptr<XTestDevice> device,
                               std::shared_ptr<LastInjectionTime> lastInjection)
    : bounds_(bounds),
      lastInjection_(std::move(lastInjection)),
      device_(std::move(device)),
      keymap_(device_->connection()) {}

XTestEventSink::~XTestEventSink() {
  releaseKeysAndButtons();
  keymap_.restore();
  device_->sync();
}

Point XTestEventSink::clamp(Point point, const Rect& bounds) {
  const double maxX = bounds.x + bounds.width;
  const double maxY = bounds.y + bounds.height;
  return {std::min(maxX - 1, std::max(bounds.x, point.x)), std::min(maxY - 1, std::max(bounds.y, point.y))};
}

void XTestEventSink::handle(const InputAction& action) {
  std::visit(
      [this](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, InputAction::MoveRelative>) {
          moveRelative(value);
        } else if constexpr (std::is_same_v<T, InputAction::MoveAbsolute>) {
          moveAbsolute(value);
        } else if constexpr (std::is_same_v<T, InputAction::Button>) {
          button(value);
        } else if constexpr (std::is_same_v<T, InputAction::Scroll>) {
          scroll(value);
        } else if constexpr (std::is_same_v<T, InputAction::Key>) {
          key(value);
        } else {
          static_assert(std::is_same_v<T, InputAction::ReleaseAll>);
          releaseAll();
        }
      },
      static_cast<const input_action::Cases&>(action));
}

void XTestEventSink::handleUntil(const InputAction& action, const InjectionStop& stop) {
  const InjectionStop* outer = std::exchange(stop_, &stop);
  handle(action);
  stop_ = outer;
}

Point XTestEventSink::currentLocation() const {
  if (const std::optional<XTestDevice::Location> at = device_->pointerLocation()) {
    return {double(at->x), double(at->y)};
  }
  return {bounds_.x + bounds_.width / 2, bounds_.y + bounds_.height / 2};
}

void XTestEventSink::moveTo(Point point) {
  // With a button held, the X server makes this motion a drag by itself.
  if (press([&](const XTestDevice::Presses& presses) { presses.moveTo(location(clamp(point, bounds_))); })) {
    stampInjectionTime();
  }
}

void XTestEventSink::moveRelative(const InputAction::MoveRelative& move) {
  const Point from = currentLocation();
  moveTo({from.x + move.dx, from.y + move.dy});
}

void XTestEventSink::moveAbsolute(const InputAction::MoveAbsolute& move) {
  moveTo({bounds_.x + move.x, bounds_.y + move.y});
}

void XTestEventSink::button(const InputAction::Button& action) {
  const std::uint8_t number = buttonNumber(action.button);
  // X has no click count: a double click is two clicks in quick succession,
  // as the client sends them.
  if (action.down) {
    // X clicks where the pointer is, so a pointer that the local user moved
    // off the display is brought back to the nearest point on it first.
    // Read before the press: nothing under the stop waits for the server.
    const Point at = currentLocation();
    const XTestDevice::Location inside = location(clamp(at, bounds_));
    const bool outside = inside != location(at);
    if (press([&](const XTestDevice::Presses& presses) {
          if (outside) {
            presses.moveTo(inside);
          }
          presses.button(number);
        })) {
      heldButtons_.insert(action.button);
      stampInjectionTime();
    }
    return;
  }
  // A release lets go where the pointer is, which may be the local user's
  // by now and is not moved: the server hands the release to whoever took
  // the press. A release of a button this sink does not hold would act on
  // someone else's.
  if (heldButtons_.erase(action.button) > 0) {
    device_->releaseButton(number);
  }
  stampInjectionTime();
}

void XTestEventSink::wheel(std::int64_t& remainder, std::int64_t pixels, std::uint8_t positiveButton,
                           std::uint8_t negativeButton) {
  remainder += pixels;
  std::int64_t notches = remainder / pixelsPerNotch;
  remainder -= notches * pixelsPerNotch;
  if (std::abs(notches) > maxNotchesPerScroll) {
    notches = notches > 0 ? maxNotchesPerScroll : -maxNotchesPerScroll;
    remainder = 0;
  }
  const std::uint8_t button = notches > 0 ? positiveButton : negativeButton;
  for (std::int64_t i = 0; i < std::abs(notches); ++i) {
    const bool clicked = press([&](const XTestDevice::Presses& presses) {
      presses.button(button);
      device_->releaseButton(button);
    });
    if (!clicked) {
      remainder = 0;
      return;
    }
  }
}

void XTestEventSink::scroll(const InputAction::Scroll& action) {
  // Positive amounts scroll up and left.
  wheel(scrollRemainderY_, roundedScroll(action.dy), wheelUp, wheelDown);
  wheel(scrollRemainderX_, roundedScroll(action.dx), wheelLeft, wheelRight);
  stampInjectionTime();
}

void XTestEventSink::key(const InputAction::Key& action) {
  // Whether the key is down now, as far as this sink is concerned.
  bool down = action.down;
  if (const std::optional<std::uint8_t> keycode = x11KeyCode(action.key)) {
    if (action.down && heldKeys_.contains(*keycode)) {
      // Already down (Command and Control share a key, or a repeat): the
      // server repeats held keys by itself.
      heldKeys_[*keycode].insert(action.key);
    } else if (action.down) {
      // X takes modifiers from the keys that are down: press those that the
      // event carries and nobody holds for the length of the press.
      std::vector<std::uint8_t> extra;
      if (!isModifier(action.key)) {
        for (const Modifiers bit : keyModifierBits) {
          if (!action.modifiers.contains(bit)) {
            continue;
          }
          const std::vector<std::uint8_t> keys = x11ModifierKeyCodes(bit);
          const bool held =
              std::any_of(keys.begin(), keys.end(), [&](std::uint8_t k) { return heldKeys_.contains(k); });
          if (!held && std::find(extra.begin(), extra.end(), keys.front()) == extra.end()) {
            extra.push_back(keys.front());
          }
        }
      }
      // The whole chord goes, or none of it.
      down = press([&](const XTestDevice::Presses& presses) {
        for (const std::uint8_t modifier : extra) {
          presses.key(modifier);
        }
        presses.key(*keycode);
        for (auto it = extra.rbegin(); it != extra.rend(); ++it) {
          device_->releaseKey(*it);
        }
      });
      if (down) {
        heldKeys_[*keycode].insert(action.key);
      }
    } else if (auto held = heldKeys_.find(*keycode); held != heldKeys_.end() && held->second.erase(action.key) > 0) {
      if (held->second.empty()) {
        heldKeys_.erase(held);
        device_->releaseKey(*keycode);
      }
    }
  }
  if (const std::optional<Modifiers> bit = modifierBit(action.key)) {
    if (down) {
      heldModifiers_.insert(*bit);
    } else {
      heldModifiers_.remove(*bit);
    }
  }
  if (action.down && !down) {
    return;  // nothing was sent
  }
  stampInjectionTime();
  pauseQueue();
}

std::vector<std::uint8_t> XTestEventSink::heldModifierKeyCodes() const {
  std::vector<std::uint8_t> held;
  for (const Modifiers bit : {Modifiers::control, Modifiers::shift, Modifiers::option}) {
    for (const std::uint8_t keycode : x11ModifierKeyCodes(bit)) {
      if (heldKeys_.contains(keycode)) {
        held.push_back(keycode);
      }
    }
  }
  return held;
}

void XTestEventSink::insertText(const std::string& text) { insertTextUntil(text, unstopped_); }

void XTestEventSink::insertTextUntil(const std::string& text, const InjectionStop& stop) {
  insertTextAhead(text, {}, stop);
}

void XTestEventSink::insertTextAhead(const std::string& text, std::string_view following, const InjectionStop& stop) {
  const std::vector<std::uint32_t> keysyms = keysymsForText(text);
  if (keysyms.empty()) {
    return;
  }
  // Held modifier keys would change what the typed keys mean.
  const std::vector<std::uint8_t> modifiers = heldModifierKeyCodes();
  for (const std::uint8_t keycode : modifiers) {
    device_->releaseKey(keycode);
  }
  TemporaryKeymap::Bindings bindings;
  bool halted = false;
  for (std::size_t i = 0; i < keysyms.size() && !halted; ++i) {
    std::optional<std::uint8_t> keycode = keymap_.use(keysyms[i]);
    if (!keycode) {
      // No keymap change for keys that will not be pressed.
      halted = stop.halted();
      if (halted) {
        break;
      }
      // Every keymap change costs every X client a reload: lend keys to
      // the characters ahead in the same change.
      std::vector<std::uint32_t> ahead(keysyms.begin() + static_cast<std::ptrdiff_t>(i), keysyms.end());
      const std::vector<std::uint32_t> later = keysymsForText(following.substr(0, lookAheadBytes));
      ahead.insert(ahead.end(), later.begin(), later.end());
      if (keymap_.bindPrefix(ahead, bindings) == 0) {
        break;
      }
      keycode = keymap_.use(keysyms[i]);
      if (!keycode) {
        break;
      }
    }
    halted = !device_->pressUnless(stop, [&](const XTestDevice::Presses& presses) {
      presses.key(*keycode);
      stampInjectionTime();
    });
    if (halted) {
      break;
    }
    pauseQueue();
    device_->releaseKey(*keycode);
    stampInjectionTime();
    pauseQueue();
  }
  // Once halted, control is ending: the held keys are about to be let go
  // of, and are not pressed again, also when the halt came after the last
  // key.
  if (halted || modifiers.empty()) {
    return;
  }
  device_->pressUnless(stop, [&](const XTestDevice::Presses& presses) {
    for (const std::uint8_t keycode : modifiers) {
      presses.key(keycode);
    }
  });
}

bool XTestEventSink::switchSpaceUntil(SpaceDirection direction, const InjectionStop& stop) {
  const InjectionStop* outer = std::exchange(stop_, &stop);
  const bool switched = switchSpace(direction);
  stop_ = outer;
  return switched;
}

bool XTestEventSink::switchSpace(SpaceDirection direction) {
  if (!SpaceChord::allows(heldModifiers_)) {
    return false;
  }
  const std::optional<EwmhDesktops::State> desktops = EwmhDesktops::read(device_->connection());
  if (!desktops) {
    return false;
  }
  const std::optional<std::uint32_t> target =
      SpaceChord::neighbour(direction, steps_.from(desktops->current, desktops->count), desktops->count);
  // Nothing under the stop waits for the server: the atom is asked for
  // before the press, its answer awaited after it.
  const std::optional<std::uint32_t> atom = EwmhDesktops::requestAtom(device_->connection());
  if (!target || !atom) {
    return false;
  }
  std::optional<std::uint32_t> sent;
  press([&](const XTestDevice::Presses&) { sent = EwmhDesktops::send(device_->connection(), *atom, *target); });
  if (!sent || !EwmhDesktops::taken(device_->connection(), *sent)) {
    return false;
  }
  steps_.asked(*target);
  pauseQueue();
  stampInjectionTime();
  return true;
}

void XTestEventSink::releaseKeysAndButtons() {
  for (const MouseButton held : std::set<MouseButton>(heldButtons_)) {
    button(InputAction::Button{held, false, 1});
  }
  for (const auto& [keycode, keys] : heldKeys_) {
    device_->releaseKey(keycode);
  }
  heldKeys_.clear();
}

void XTestEventSink::releaseAll() {
  releaseKeysAndButtons();
  heldModifiers_ = Modifiers{};
  scrollRemainderX_ = 0;
  scrollRemainderY_ = 0;
  keymap_.restore();
  // Whoever comes next (a new sink, the local user) finds the server in
  // this state.
  device_->sync();
}

}  // namespace zelvo
