#pragma once

#include "core/protocol/key_code.h"
#include "core/protocol/modifiers.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace zelvo {

// The client's keys by position on the keyboard: the Linux evdev code of the
// key in the same place (KEY_A for `a`, KEY_LEFTCTRL for `command`, which
// stands where Linux users expect Control for copy, paste and undo). `function`
// has no Linux key and gives nothing.
std::optional<std::uint16_t> evdevKeyCode(KeyCode key);

// The X keycode of the same key on a server with evdev keycodes (evdev + 8).
std::optional<std::uint8_t> x11KeyCode(KeyCode key);

// The X keycodes that stand for a modifier bit of a key event, left key
// first: Command and Control both to the Control keys, Option to Alt,
// Shift to Shift; Fn and the unnamed bits to none. `bit` is one bit.
std::vector<std::uint8_t> x11ModifierKeyCodes(Modifiers bit);

}  // namespace zelvo
