#include "app/session/input/evdev_key_map.h"

#include <algorithm>
#include <array>
#include <utility>

namespace zelvo {
namespace {

// linux/input-event-codes.h, spelled out so that the table reads as the
// keyboard does.
enum Evdev : std::uint16_t {
  ESC = 1,
  K1 = 2,
  K2 = 3,
  K3 = 4,
  K4 = 5,
  K5 = 6,
  K6 = 7,
  K7 = 8,
  K8 = 9,
  K9 = 10,
  K0 = 11,
  MINUS = 12,
  EQUAL = 13,
  BACKSPACE = 14,
  TAB = 15,
  Q = 16,
  W = 17,
  E = 18,
  R = 19,
  T = 20,
  Y = 21,
  U = 22,
  I = 23,
  O = 24,
  P = 25,
  LEFTBRACE = 26,
  RIGHTBRACE = 27,
  ENTER = 28,
  LEFTCTRL = 29,
  A = 30,
  S = 31,
  D = 32,
  F = 33,
  G = 34,
  H = 35,
  J = 36,
  K = 37,
  L = 38,
  SEMICOLON = 39,
  APOSTROPHE = 40,
  GRAVE = 41,
  LEFTSHIFT = 42,
  BACKSLASH = 43,
  Z = 44,
  X = 45,
  C = 46,
  V = 47,
  B = 48,
  N = 49,
  M = 50,
  COMMA = 51,
  DOT = 52,
  SLASH = 53,
  RIGHTSHIFT = 54,
  LEFTALT = 56,
  SPACE = 57,
  CAPSLOCK = 58,
  F1 = 59,
  F2 = 60,
  F3 = 61,
  F4 = 62,
  F5 = 63,
  F6 = 64,
  F7 = 65,
  F8 = 66,
  F9 = 67,
  F10 = 68,
  F11 = 87,
  F12 = 88,
  RIGHTCTRL = 97,
  RIGHTALT = 100,
  HOME = 102,
  UP = 103,
  PAGEUP = 104,
  LEFT = 105,
  RIGHT = 106,
  END = 107,
  DOWN = 108,
  PAGEDOWN = 109,
  DELETE = 111,
};

constexpr std::uint8_t x11Offset = 8;

using Key = KeyCode;

// Every key but `function`, in the order of the key-code table.
constexpr std::array<std::pair<KeyCode, std::uint16_t>, 82> kEvdevKeys{{
    {Key::a, A},
    {Key::s, S},
    {Key::d, D},
    {Key::f, F},
    {Key::h, H},
    {Key::g, G},
    {Key::z, Z},
    {Key::x, X},
    {Key::c, C},
    {Key::v, V},
    {Key::b, B},
    {Key::q, Q},
    {Key::w, W},
    {Key::e, E},
    {Key::r, R},
    {Key::y, Y},
    {Key::t, T},
    {Key::one, K1},
    {Key::two, K2},
    {Key::three, K3},
    {Key::four, K4},
    {Key::six, K6},
    {Key::five, K5},
    {Key::equal, EQUAL},
    {Key::nine, K9},
    {Key::seven, K7},
    {Key::minus, MINUS},
    {Key::eight, K8},
    {Key::zero, K0},
    {Key::rightBracket, RIGHTBRACE},
    {Key::o, O},
    {Key::u, U},
    {Key::leftBracket, LEFTBRACE},
    {Key::i, I},
    {Key::p, P},
    {Key::returnKey, ENTER},
    {Key::l, L},
    {Key::j, J},
    {Key::quote, APOSTROPHE},
    {Key::k, K},
    {Key::semicolon, SEMICOLON},
    {Key::backslash, BACKSLASH},
    {Key::comma, COMMA},
    {Key::slash, SLASH},
    {Key::n, N},
    {Key::m, M},
    {Key::period, DOT},
    {Key::tab, TAB},
    {Key::space, SPACE},
    {Key::grave, GRAVE},
    {Key::deleteKey, BACKSPACE},
    {Key::escape, ESC},
    {Key::rightCommand, RIGHTCTRL},
    {Key::command, LEFTCTRL},
    {Key::shift, LEFTSHIFT},
    {Key::capsLock, CAPSLOCK},
    {Key::option, LEFTALT},
    {Key::control, LEFTCTRL},
    {Key::rightShift, RIGHTSHIFT},
    {Key::rightOption, RIGHTALT},
    {Key::rightControl, RIGHTCTRL},
    {Key::f5, F5},
    {Key::f6, F6},
    {Key::f7, F7},
    {Key::f3, F3},
    {Key::f8, F8},
    {Key::f9, F9},
    {Key::f11, F11},
    {Key::f10, F10},
    {Key::f12, F12},
    {Key::home, HOME},
    {Key::pageUp, PAGEUP},
    {Key::forwardDelete, DELETE},
    {Key::f4, F4},
    {Key::end, END},
    {Key::f2, F2},
    {Key::pageDown, PAGEDOWN},
    {Key::f1, F1},
    {Key::leftArrow, LEFT},
    {Key::rightArrow, RIGHT},
    {Key::downArrow, DOWN},
    {Key::upArrow, UP},
}};

}  // namespace

std::optional<std::uint16_t> evdevKeyCode(KeyCode key) {
  const auto found = std::ranges::find(kEvdevKeys, key, &std::pair<KeyCode, std::uint16_t>::first);
  if (found == kEvdevKeys.end()) {
    return std::nullopt;
  }
  return found->second;
}

std::optional<std::uint8_t> x11KeyCode(KeyCode key) {
  const std::optional<std::uint16_t> evdev = evdevKeyCode(key);
  if (!evdev) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(*evdev + x11Offset);
}

std::vector<std::uint8_t> x11ModifierKeyCodes(Modifiers bit) {
  auto pair = [](std::uint16_t left, std::uint16_t right) {
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(left + x11Offset),
                                     static_cast<std::uint8_t>(right + x11Offset)};
  };
  if (bit == Modifiers::command || bit == Modifiers::control) {
    return pair(LEFTCTRL, RIGHTCTRL);
  }
  if (bit == Modifiers::shift) {
    return pair(LEFTSHIFT, RIGHTSHIFT);
  }
  if (bit == Modifiers::option) {
    return pair(LEFTALT, RIGHTALT);
  }
  return {};
}

}  // namespace zelvo
