#include "app/session/input/evdev_key_map.h"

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

}  // namespace

std::optional<std::uint16_t> evdevKeyCode(KeyCode key) {
  switch (key) {
    case KeyCode::a:
      return A;
    case KeyCode::s:
      return S;
    case KeyCode::d:
      return D;
    case KeyCode::f:
      return F;
    case KeyCode::h:
      return H;
    case KeyCode::g:
      return G;
    case KeyCode::z:
      return Z;
    case KeyCode::x:
      return X;
    case KeyCode::c:
      return C;
    case KeyCode::v:
      return V;
    case KeyCode::b:
      return B;
    case KeyCode::q:
      return Q;
    case KeyCode::w:
      return W;
    case KeyCode::e:
      return E;
    case KeyCode::r:
      return R;
    case KeyCode::y:
      return Y;
    case KeyCode::t:
      return T;
    case KeyCode::one:
      return K1;
    case KeyCode::two:
      return K2;
    case KeyCode::three:
      return K3;
    case KeyCode::four:
      return K4;
    case KeyCode::six:
      return K6;
    case KeyCode::five:
      return K5;
    case KeyCode::equal:
      return EQUAL;
    case KeyCode::nine:
      return K9;
    case KeyCode::seven:
      return K7;
    case KeyCode::minus:
      return MINUS;
    case KeyCode::eight:
      return K8;
    case KeyCode::zero:
      return K0;
    case KeyCode::rightBracket:
      return RIGHTBRACE;
    case KeyCode::o:
      return O;
    case KeyCode::u:
      return U;
    case KeyCode::leftBracket:
      return LEFTBRACE;
    case KeyCode::i:
      return I;
    case KeyCode::p:
      return P;
    case KeyCode::returnKey:
      return ENTER;
    case KeyCode::l:
      return L;
    case KeyCode::j:
      return J;
    case KeyCode::quote:
      return APOSTROPHE;
    case KeyCode::k:
      return K;
    case KeyCode::semicolon:
      return SEMICOLON;
    case KeyCode::backslash:
      return BACKSLASH;
    case KeyCode::comma:
      return COMMA;
    case KeyCode::slash:
      return SLASH;
    case KeyCode::n:
      return N;
    case KeyCode::m:
      return M;
    case KeyCode::period:
      return DOT;
    case KeyCode::tab:
      return TAB;
    case KeyCode::space:
      return SPACE;
    case KeyCode::grave:
      return GRAVE;
    case KeyCode::deleteKey:
      return BACKSPACE;
    case KeyCode::escape:
      return ESC;
    case KeyCode::rightCommand:
      return RIGHTCTRL;
    case KeyCode::command:
      return LEFTCTRL;
    case KeyCode::shift:
      return LEFTSHIFT;
    case KeyCode::capsLock:
      return CAPSLOCK;
    case KeyCode::option:
      return LEFTALT;
    case KeyCode::control:
      return LEFTCTRL;
    case KeyCode::rightShift:
      return RIGHTSHIFT;
    case KeyCode::rightOption:
      return RIGHTALT;
    case KeyCode::rightControl:
      return RIGHTCTRL;
    case KeyCode::function:
      return std::nullopt;
    case KeyCode::f5:
      return F5;
    case KeyCode::f6:
      return F6;
    case KeyCode::f7:
      return F7;
    case KeyCode::f3:
      return F3;
    case KeyCode::f8:
      return F8;
    case KeyCode::f9:
      return F9;
    case KeyCode::f11:
      return F11;
    case KeyCode::f10:
      return F10;
    case KeyCode::f12:
      return F12;
    case KeyCode::home:
      return HOME;
    case KeyCode::pageUp:
      return PAGEUP;
    case KeyCode::forwardDelete:
      return DELETE;
    case KeyCode::f4:
      return F4;
    case KeyCode::end:
      return END;
    case KeyCode::f2:
      return F2;
    case KeyCode::pageDown:
      return PAGEDOWN;
    case KeyCode::f1:
      return F1;
    case KeyCode::leftArrow:
      return LEFT;
    case KeyCode::rightArrow:
      return RIGHT;
    case KeyCode::downArrow:
      return DOWN;
    case KeyCode::upArrow:
      return UP;
  }
  return std::nullopt;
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
