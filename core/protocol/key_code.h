#pragma once

#include "core/protocol/json_coder.h"
#include "core/protocol/vocabulary.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

namespace zelvo {

// The keys the client can press, each valued by the virtual key code of the
// client's keyboard model; that number travels on the wire. Values that name
// no key (10, 52, 64 to 95, ...) are not representable through the lookups.
enum class KeyCode : std::uint16_t {
  a = 0,
  s = 1,
  d = 2,
  f = 3,
  h = 4,
  g = 5,
  z = 6,
  x = 7,
  c = 8,
  v = 9,
  b = 11,
  q = 12,
  w = 13,
  e = 14,
  r = 15,
  y = 16,
  t = 17,
  one = 18,
  two = 19,
  three = 20,
  four = 21,
  six = 22,
  five = 23,
  equal = 24,
  nine = 25,
  seven = 26,
  minus = 27,
  eight = 28,
  zero = 29,
  rightBracket = 30,
  o = 31,
  u = 32,
  leftBracket = 33,
  i = 34,
  p = 35,
  returnKey = 36,
  l = 37,
  j = 38,
  quote = 39,
  k = 40,
  semicolon = 41,
  backslash = 42,
  comma = 43,
  slash = 44,
  n = 45,
  m = 46,
  period = 47,
  tab = 48,
  space = 49,
  grave = 50,
  deleteKey = 51,  // backspace
  escape = 53,
  rightCommand = 54,
  command = 55,
  shift = 56,
  capsLock = 57,
  option = 58,
  control = 59,
  rightShift = 60,
  rightOption = 61,
  rightControl = 62,
  function = 63,
  f5 = 96,
  f6 = 97,
  f7 = 98,
  f3 = 99,
  f8 = 100,
  f9 = 101,
  f11 = 103,
  f10 = 109,
  f12 = 111,
  home = 115,
  pageUp = 116,
  forwardDelete = 117,
  f4 = 118,
  end = 119,
  f2 = 120,
  pageDown = 121,
  f1 = 122,
  leftArrow = 123,
  rightArrow = 124,
  downArrow = 125,
  upArrow = 126,
};

constexpr std::uint16_t rawValue(KeyCode key) { return static_cast<std::uint16_t>(key); }

// The key with that code, or nothing for a code that names no key.
std::optional<KeyCode> keyCodeFromRawValue(std::uint16_t rawValue);

// True for the ten modifier keys (both Commands, Shifts, Options, Controls,
// Caps Lock and Fn).
bool isModifier(KeyCode key);

// The 83 keys in declaration order (six before five, f5 before f3).
template <>
std::span<const KeyCode> allCases<KeyCode>();

// The key of a USB HID keyboard usage (page 7), or nothing; keypad usages and
// Fn have no key.
std::optional<KeyCode> keyCodeFromHIDUsage(std::int64_t usage);

// The key that types one character on a US layout, and whether Shift is
// needed. `character` is the UTF-8 text of exactly one character.
struct KeyForCharacter {
  KeyCode key;
  bool needsShift = false;
  friend bool operator==(const KeyForCharacter&, const KeyForCharacter&) = default;
};
std::optional<KeyForCharacter> keyCodeForCharacter(std::string_view character);

// The lookup tables behind the functions above, built once on first use.
const std::unordered_map<std::int64_t, KeyCode>& keyCodeHIDUsageTable();
const std::unordered_map<char32_t, KeyCode>& keyCodeCharacterTable();
const std::unordered_map<char32_t, KeyCode>& keyCodeShiftedCharacterTable();

// JSON: the raw value as a number; one that names no key fails.
template <>
struct JsonCoder<KeyCode> {
  static KeyCode read(const JsonReader& reader);
  static void write(JsonWriter& writer, KeyCode key) { writer.writeUInt64(rawValue(key)); }
};

}  // namespace zelvo
