#include "app/session/input/paste_keystroke.h"

#include "app/session/input/evdev_key_map.h"
#include "app/session/input/xtest_device.h"

#include <cstdint>
#include <optional>

namespace zelvo {
namespace {

constexpr std::uint32_t keysymControlL = 0xFFE3;
constexpr std::uint32_t keysymV = 0x0076;

}  // namespace

bool postPasteKeystroke(const XTestDevice& device) {
  const std::uint8_t control = device.keycodeFor(keysymControlL).value_or(*x11KeyCode(KeyCode::control));
  const std::uint8_t v = device.keycodeFor(keysymV).value_or(*x11KeyCode(KeyCode::v));
  bool controlHeld = false;
  if (const auto pressed = device.pressedKeys()) {
    for (const std::uint8_t keycode : x11ModifierKeyCodes(Modifiers::control)) {
      controlHeld = controlHeld || pressed->test(keycode);
    }
    controlHeld = controlHeld || pressed->test(control);
  }
  if (!controlHeld) {
    device.key(control, true);
  }
  device.key(v, true);
  device.key(v, false);
  if (!controlHeld) {
    device.key(control, false);
  }
  return device.sync();
}

}  // namespace zelvo
