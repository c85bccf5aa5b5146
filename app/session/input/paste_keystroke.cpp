/*
 * Works out Control+V as X keycodes and sends it as one press-and-release sequence. The keycodes
 * and the state of Control are read from the server beforehand, so that posting needs only the
 * stored values and the ticket.
 */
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

PasteKeystroke PasteKeystroke::on(const XTestDevice& device) {
  PasteKeystroke keystroke;
  // The fallback is evaluated even when the server names a keycode, so x11KeyCode() must yield a
  // value for both keys.
  keystroke.control = device.keycodeFor(keysymControlL).value_or(*x11KeyCode(KeyCode::control));
  keystroke.v = device.keycodeFor(keysymV).value_or(*x11KeyCode(KeyCode::v));
  // If the pressed keys cannot be read, controlHeld stays false and Control is pressed and
  // released here.
  if (const auto pressed = device.pressedKeys()) {
    for (const std::uint8_t keycode : x11ModifierKeyCodes(Modifiers::control)) {
      keystroke.controlHeld = keystroke.controlHeld || pressed->test(keycode);
    }
    keystroke.controlHeld = keystroke.controlHeld || pressed->test(keystroke.control);
  }
  return keystroke;
}

bool PasteKeystroke::post(const XTestDevice& device, const InjectionTicket& ticket) const {
  return device.pressUnless(ticket, [&](const XTestDevice::Presses& presses) {
    if (!controlHeld) {
      presses.key(control);
    }
    // Control must be down before v goes down and stay down until v is up, or the application
    // would see a plain "v".
    presses.key(v);
    device.releaseKey(v);
    if (!controlHeld) {
      device.releaseKey(control);
    }
  });
}

}  // namespace zelvo
