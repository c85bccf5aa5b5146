/*
 * Translates raw codes, USB HID usages and typed characters into KeyCode values. Raw codes are
 * checked against a compile-time table derived from kAllKeyCodes, while the other two lookups
 * search hash maps that are built on first use and not changed afterwards. A typed character is
 * first decoded from UTF-8 to one code point, then looked up in lower case among the unshifted
 * characters, and last among the shifted ones. Lookups answer an unknown input with nullopt; only
 * the JSON reader turns it into an exception.
 */
#include "core/protocol/key_code.h"

#include <algorithm>
#include <array>
#include <string>

namespace zelvo {
namespace {

using K = KeyCode;

// Keep the size equal to the number of entries: with fewer entries the rest would be zero-filled,
// and zero is K::a, so the list would compile with duplicates of that key. The order is what
// allCases hands out.
constexpr std::array<KeyCode, 83> kAllKeyCodes{
    K::a,
    K::s,
    K::d,
    K::f,
    K::h,
    K::g,
    K::z,
    K::x,
    K::c,
    K::v,
    K::b,
    K::q,
    K::w,
    K::e,
    K::r,
    K::y,
    K::t,
    K::one,
    K::two,
    K::three,
    K::four,
    K::six,
    K::five,
    K::equal,
    K::nine,
    K::seven,
    K::minus,
    K::eight,
    K::zero,
    K::rightBracket,
    K::o,
    K::u,
    K::leftBracket,
    K::i,
    K::p,
    K::returnKey,
    K::l,
    K::j,
    K::quote,
    K::k,
    K::semicolon,
    K::backslash,
    K::comma,
    K::slash,
    K::n,
    K::m,
    K::period,
    K::tab,
    K::space,
    K::grave,
    K::deleteKey,
    K::escape,
    K::rightCommand,
    K::command,
    K::shift,
    K::capsLock,
    K::option,
    K::control,
    K::rightShift,
    K::rightOption,
    K::rightControl,
    K::function,
    K::f5,
    K::f6,
    K::f7,
    K::f3,
    K::f8,
    K::f9,
    K::f11,
    K::f10,
    K::f12,
    K::home,
    K::pageUp,
    K::forwardDelete,
    K::f4,
    K::end,
    K::f2,
    K::pageDown,
    K::f1,
    K::leftArrow,
    K::rightArrow,
    K::downArrow,
    K::upArrow,
};

// The code of K::upArrow, the largest in the enumeration. A key with a higher code needs this
// raised, or filling kNamesKey indexes past its end and compilation fails.
constexpr std::uint16_t kHighestCode = 126;

// Which codes below 127 name a key.
constexpr std::array<bool, kHighestCode + 1> kNamesKey = [] {
  std::array<bool, kHighestCode + 1> names{};
  for (const KeyCode key : kAllKeyCodes) {
    names[rawValue(key)] = true;
  }
  return names;
}();

constexpr char32_t kKelvinSign = U'\u212A';  // lower-cases to "k"

// The one code point that `text` holds, or nothing when it holds none, more
// than one, or ill-formed UTF-8.
std::optional<char32_t> singleCodePoint(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t codePoint = 0;
  if (lead < 0x80) {
    length = 1;
    codePoint = lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // Requiring the exact size rejects both truncated text and trailing characters, and keeps the
  // loop below within bounds.
  if (text.size() != length) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      return std::nullopt;
    }
    // Each continuation byte adds six low bits. For E2 84 AA the value goes from 2 to 0x84 to
    // 0x212A, the Kelvin sign.
    codePoint = codePoint << 6 | (byte(i) & 0x3F);
  }
  // Indexed by sequence length: the smallest code point that needs that many bytes. E0 80 AF
  // decodes to 0x2F, below the 0x800 required of three bytes, and is refused as overlong. The loop
  // does not narrow the second byte by lead, so surrogates and values above 0x10FFFF are caught
  // here too.
  static constexpr std::array<char32_t, 5> kSmallest{0, 0, 0x80, 0x800, 0x10000};
  if (codePoint < kSmallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return std::nullopt;
  }
  return codePoint;
}

}  // namespace

std::optional<KeyCode> keyCodeFromRawValue(std::uint16_t value) {
  // The range test must come first, since it guards the array index; codes in range can still be
  // gaps, such as 10 or 52.
  if (value > kHighestCode || !kNamesKey[value]) {
    return std::nullopt;
  }
  return static_cast<KeyCode>(value);
}

bool isModifier(KeyCode key) {
  switch (key) {
    case K::rightCommand:
    case K::command:
    case K::shift:
    case K::capsLock:
    case K::option:
    case K::control:
    case K::rightShift:
    case K::rightOption:
    case K::rightControl:
    case K::function:
      return true;
    default:
      return false;
  }
}

template <>
std::span<const KeyCode> allCases<KeyCode>() {
  // The span views an array with static storage, so callers may keep it.
  return kAllKeyCodes;
}

const std::unordered_map<std::int64_t, KeyCode>& keyCodeHIDUsageTable() {
  // A local static is initialized once, even when several threads make the first call, and the
  // returned reference stays valid after the call.
  static const std::unordered_map<std::int64_t, KeyCode> table = [] {
    std::unordered_map<std::int64_t, KeyCode> usages;
    constexpr std::array<KeyCode, 26> letters{K::a, K::b, K::c, K::d, K::e, K::f, K::g, K::h, K::i,
                                              K::j, K::k, K::l, K::m, K::n, K::o, K::p, K::q, K::r,
                                              K::s, K::t, K::u, K::v, K::w, K::x, K::y, K::z};
    for (std::size_t i = 0; i < letters.size(); ++i) {
      // Usages follow the alphabet, unlike the key codes: K::a gets 4 and K::z gets 29, right
      // before the digits.
      usages.emplace(4 + static_cast<std::int64_t>(i), letters[i]);
    }
    // Zero comes last because its usage follows that of nine: K::one gets 30, K::nine 38 and
    // K::zero 39.
    constexpr std::array<KeyCode, 10> digits{K::one, K::two,   K::three, K::four, K::five,
                                             K::six, K::seven, K::eight, K::nine, K::zero};
    for (std::size_t i = 0; i < digits.size(); ++i) {
      usages.emplace(30 + static_cast<std::int64_t>(i), digits[i]);
    }
    constexpr std::array<KeyCode, 12> functionKeys{K::f1, K::f2, K::f3, K::f4,  K::f5,  K::f6,
                                                   K::f7, K::f8, K::f9, K::f10, K::f11, K::f12};
    for (std::size_t i = 0; i < functionKeys.size(); ++i) {
      // K::f1 gets 58 and K::f12 gets 69. The array is in numeric order because the enumeration's
      // own values are not.
      usages.emplace(58 + static_cast<std::int64_t>(i), functionKeys[i]);
    }
    // Usages outside the three runs above. insert() keeps an existing entry when a key repeats, so
    // a usage already covered by a run could not be changed from here.
    const std::initializer_list<std::pair<std::int64_t, KeyCode>> others{
        {40, K::returnKey},    {41, K::escape},        {42, K::deleteKey},     {43, K::tab},
        {44, K::space},        {45, K::minus},         {46, K::equal},         {47, K::leftBracket},
        {48, K::rightBracket}, {49, K::backslash},     {51, K::semicolon},     {52, K::quote},
        {53, K::grave},        {54, K::comma},         {55, K::period},        {56, K::slash},
        {57, K::capsLock},     {74, K::home},          {75, K::pageUp},        {76, K::forwardDelete},
        {77, K::end},          {78, K::pageDown},      {79, K::rightArrow},    {80, K::leftArrow},
        {81, K::downArrow},    {82, K::upArrow},       {224, K::control},      {225, K::shift},
        {226, K::option},      {227, K::command},      {228, K::rightControl}, {229, K::rightShift},
        {230, K::rightOption}, {231, K::rightCommand},
    };
    usages.insert(others.begin(), others.end());
    return usages;
  }();
  return table;
}

const std::unordered_map<char32_t, KeyCode>& keyCodeCharacterTable() {
  static const std::unordered_map<char32_t, KeyCode> table = [] {
    std::unordered_map<char32_t, KeyCode> characters;
    constexpr std::array<KeyCode, 26> letters{K::a, K::b, K::c, K::d, K::e, K::f, K::g, K::h, K::i,
                                              K::j, K::k, K::l, K::m, K::n, K::o, K::p, K::q, K::r,
                                              K::s, K::t, K::u, K::v, K::w, K::x, K::y, K::z};
    for (std::size_t i = 0; i < letters.size(); ++i) {
      // Only lower-case letters are stored; keyCodeForCharacter lowers its input before it
      // searches this table.
      characters.emplace(U'a' + static_cast<char32_t>(i), letters[i]);
    }
    // Line feed stands for Return and tab for Tab; a carriage return has no entry and so finds no
    // key.
    const std::initializer_list<std::pair<char32_t, KeyCode>> others{
        {U'1', K::one},       {U'2', K::two},    {U'3', K::three},       {U'4', K::four},         {U'5', K::five},
        {U'6', K::six},       {U'7', K::seven},  {U'8', K::eight},       {U'9', K::nine},         {U'0', K::zero},
        {U'-', K::minus},     {U'=', K::equal},  {U'[', K::leftBracket}, {U']', K::rightBracket}, {U'\\', K::backslash},
        {U';', K::semicolon}, {U'\'', K::quote}, {U',', K::comma},       {U'.', K::period},       {U'/', K::slash},
        {U'`', K::grave},     {U' ', K::space},  {U'\t', K::tab},        {U'\n', K::returnKey},
    };
    characters.insert(others.begin(), others.end());
    return characters;
  }();
  return table;
}

const std::unordered_map<char32_t, KeyCode>& keyCodeShiftedCharacterTable() {
  // Holds no upper-case letters, because keyCodeForCharacter finds those through the plain table
  // and adds Shift itself.
  static const std::unordered_map<char32_t, KeyCode> table{
      {U'!', K::one},       {U'@', K::two},   {U'#', K::three},       {U'$', K::four},         {U'%', K::five},
      {U'^', K::six},       {U'&', K::seven}, {U'*', K::eight},       {U'(', K::nine},         {U')', K::zero},
      {U'_', K::minus},     {U'+', K::equal}, {U'{', K::leftBracket}, {U'}', K::rightBracket}, {U'|', K::backslash},
      {U':', K::semicolon}, {U'"', K::quote}, {U'<', K::comma},       {U'>', K::period},       {U'?', K::slash},
      {U'~', K::grave},
  };
  return table;
}

std::optional<KeyCode> keyCodeFromHIDUsage(std::int64_t usage) {
  const auto& table = keyCodeHIDUsageTable();
  if (const auto found = table.find(usage); found != table.end()) {
    return found->second;
  }
  return std::nullopt;
}

std::optional<KeyForCharacter> keyCodeForCharacter(std::string_view character) {
  // A character of several code points (a letter with a combining accent,
  // CR LF) lower-cases to several code points, which no table holds.
  const std::optional<char32_t> codePoint = singleCodePoint(character);
  if (!codePoint) {
    return std::nullopt;
  }
  // Of all characters only A to Z and the Kelvin sign lower-case to a
  // character of the table; all of them are upper-case.
  char32_t lowered = *codePoint;
  bool isUpperCase = false;
  if (lowered >= U'A' && lowered <= U'Z') {
    // Shifts the letter by the distance between the cases: "Q" is 0x51 and becomes 0x71, "q".
    lowered = lowered - U'A' + U'a';
    isUpperCase = true;
  } else if (lowered == kKelvinSign) {
    lowered = U'k';
    isUpperCase = true;
  }
  const auto& plain = keyCodeCharacterTable();
  // The plain table goes first, with Shift needed only if the character was lowered: "1" gives
  // K::one without Shift, "A" gives K::a with it.
  if (const auto found = plain.find(lowered); found != plain.end()) {
    return KeyForCharacter{found->second, isUpperCase};
  }
  const auto& shifted = keyCodeShiftedCharacterTable();
  // Reached only by characters that were not lowered, since every lowered one is a letter found
  // above. "!" gives K::one with Shift.
  if (const auto found = shifted.find(*codePoint); found != shifted.end()) {
    return KeyForCharacter{found->second, true};
  }
  return std::nullopt;
}

KeyCode JsonCoder<KeyCode>::read(const JsonReader& reader) {
  const std::uint16_t value = reader.readInteger<std::uint16_t>();
  if (const std::optional<KeyCode> key = keyCodeFromRawValue(value)) {
    return *key;
  }
  // Numbers that fit 16 bits but name no key end here, for example 10 or 127.
  throw JsonError(JsonError::Kind::dataCorrupted, "The key code " + std::to_string(value) + " names no key.");
}

}  // namespace zelvo
