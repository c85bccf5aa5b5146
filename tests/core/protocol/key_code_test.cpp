/*
 * Checks the key code table from several sides: raw numbers, declaration order, modifier keys, HID
 * usages, characters and JSON. The expected sets are written out here independently of the tables
 * under test, and the lookups are probed at gaps and just past the ends of ranges. The same 83
 * keys run through the tests: the raw value sweep and the case list both count them, and the usage
 * table reaches all but one.
 */
#include "core/protocol/key_code.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zelvo {
namespace {

TEST(KeyCode, RawValuesNameExactlyTheKeys) {
  // The gaps between 0 and 126: four single values, 32 from 64 to 95, five from 104 to 108 and
  // three from 112 to 114. That is 44 of 127 values, which leaves the 83 counted below.
  const std::set<int> unnamed = [] {
    std::set<int> values{10, 52, 102, 110};
    for (int v = 64; v <= 95; ++v) values.insert(v);
    for (int v = 104; v <= 108; ++v) values.insert(v);
    for (int v = 112; v <= 114; ++v) values.insert(v);
    return values;
  }();
  int named = 0;
  // The counter is an int because a 16-bit one would wrap from 0xFFFF to 0 and never end the loop.
  // The sweep covers each value the parameter can hold.
  for (int value = 0; value <= 0xFFFF; ++value) {
    const std::optional<KeyCode> key = keyCodeFromRawValue(static_cast<std::uint16_t>(value));
    const bool shouldName = value <= 126 && !unnamed.contains(value);
    ASSERT_EQ(key.has_value(), shouldName) << value;
    if (key) {
      EXPECT_EQ(rawValue(*key), value);
      ++named;
    }
  }
  EXPECT_EQ(named, 83);
  EXPECT_EQ(keyCodeFromRawValue(63), KeyCode::function);
  EXPECT_EQ(keyCodeFromRawValue(126), KeyCode::upArrow);
  EXPECT_EQ(keyCodeFromRawValue(51), KeyCode::deleteKey);
  EXPECT_EQ(keyCodeFromRawValue(117), KeyCode::forwardDelete);
}

TEST(KeyCode, AllCasesFollowsTheDeclarationOrder) {
  const std::span<const KeyCode> cases = allCases<KeyCode>();
  ASSERT_EQ(cases.size(), 83u);
  std::vector<int> raw;
  for (const KeyCode key : cases) raw.push_back(rawValue(key));
  // Written in full so that a moved, missing or added enumerator shows up; the declaration order
  // is also ascending raw order.
  const std::vector<int> expected{0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   11,  12,  13,  14,  15, 16,  17,
                                  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32, 33,  34,
                                  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49, 50,  51,
                                  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  96,  97,  98,  99, 100, 101,
                                  103, 109, 111, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126};
  EXPECT_EQ(raw, expected);
}

TEST(KeyCode, TenKeysAreModifiers) {
  const std::set<KeyCode> modifiers{KeyCode::rightCommand, KeyCode::command, KeyCode::shift,      KeyCode::capsLock,
                                    KeyCode::option,       KeyCode::control, KeyCode::rightShift, KeyCode::rightOption,
                                    KeyCode::rightControl, KeyCode::function};
  for (const KeyCode key : allCases<KeyCode>()) {
    // Compares both ways: a listed key must be a modifier and any other key must not be.
    EXPECT_EQ(isModifier(key), modifiers.contains(key)) << rawValue(key);
  }
}

TEST(KeyCode, HIDUsageLookup) {
  // Letters run from 4 to 29 and digits from 30, with zero after nine at 39. Rows with nothing sit
  // in gaps or just outside a range, such as 3, 70, 223 and 232. The last row is 4 + 2^32, which
  // would turn into 4 and find "a" if the usage were cut to 32 bits.
  const std::vector<std::pair<std::int64_t, std::optional<KeyCode>>> rows{
      {4, KeyCode::a},
      {5, KeyCode::b},
      {29, KeyCode::z},
      {30, KeyCode::one},
      {38, KeyCode::nine},
      {39, KeyCode::zero},
      {40, KeyCode::returnKey},
      {41, KeyCode::escape},
      {42, KeyCode::deleteKey},
      {43, KeyCode::tab},
      {44, KeyCode::space},
      {45, KeyCode::minus},
      {49, KeyCode::backslash},
      {50, std::nullopt},
      {51, KeyCode::semicolon},
      {52, KeyCode::quote},
      {53, KeyCode::grave},
      {56, KeyCode::slash},
      {57, KeyCode::capsLock},
      {58, KeyCode::f1},
      {60, KeyCode::f3},
      {69, KeyCode::f12},
      {70, std::nullopt},
      {73, std::nullopt},
      {74, KeyCode::home},
      {76, KeyCode::forwardDelete},
      {78, KeyCode::pageDown},
      {79, KeyCode::rightArrow},
      {80, KeyCode::leftArrow},
      {82, KeyCode::upArrow},
      {83, std::nullopt},
      {89, std::nullopt},
      {223, std::nullopt},
      {224, KeyCode::control},
      {227, KeyCode::command},
      {228, KeyCode::rightControl},
      {231, KeyCode::rightCommand},
      {232, std::nullopt},
      {0, std::nullopt},
      {3, std::nullopt},
      {-4, std::nullopt},
      {4 + (std::int64_t{1} << 32), std::nullopt},
  };
  for (const auto& [usage, key] : rows) {
    EXPECT_EQ(keyCodeFromHIDUsage(usage), key) << usage;
  }
  // Every key but Fn has exactly one usage.
  std::set<KeyCode> reached;
  for (const auto& [usage, key] : keyCodeHIDUsageTable()) {
    // insert reports false for a key already in the set, so a key listed under two usages fails
    // here. Together with the count of 82 this leaves out exactly one of the 83 keys, Fn.
    EXPECT_TRUE(reached.insert(key).second) << usage;
  }
  EXPECT_EQ(reached.size(), 82u);
  EXPECT_FALSE(reached.contains(KeyCode::function));
}

struct CharacterCase {
  std::string character;
  // The second member tells whether Shift is needed: "1" and "!" share a key and differ only
  // there. Nothing means no key types the character.
  std::optional<KeyForCharacter> expected;
};

TEST(KeyCode, CharacterLookup) {
  // A capital is found by lower-casing it and asking for Shift, which is why KELVIN SIGN reaches
  // "k". Input that is not a single character, such as "ab" or an empty string, finds nothing, nor
  // does invalid UTF-8. A line feed maps to Return, but a carriage return does not.
  const std::vector<CharacterCase> rows{
      {"a", KeyForCharacter{KeyCode::a, false}},
      {"A", KeyForCharacter{KeyCode::a, true}},
      {"Z", KeyForCharacter{KeyCode::z, true}},
      {"1", KeyForCharacter{KeyCode::one, false}},
      {"!", KeyForCharacter{KeyCode::one, true}},
      {"\n", KeyForCharacter{KeyCode::returnKey, false}},
      {"\t", KeyForCharacter{KeyCode::tab, false}},
      {" ", KeyForCharacter{KeyCode::space, false}},
      {"`", KeyForCharacter{KeyCode::grave, false}},
      {"~", KeyForCharacter{KeyCode::grave, true}},
      {"'", KeyForCharacter{KeyCode::quote, false}},
      {"\"", KeyForCharacter{KeyCode::quote, true}},
      {"\\", KeyForCharacter{KeyCode::backslash, false}},
      {"|", KeyForCharacter{KeyCode::backslash, true}},
      {"?", KeyForCharacter{KeyCode::slash, true}},
      {"\xE2\x84\xAA", KeyForCharacter{KeyCode::k, true}},  // KELVIN SIGN lower-cases to "k"
      {"\r", std::nullopt},
      {"\r\n", std::nullopt},
      {"\xC3\xA9", std::nullopt},      // é
      {"e\xCC\x81", std::nullopt},     // e with a combining accent
      {"\xC4\xB0", std::nullopt},      // capital I with dot lower-cases to two code points
      {"\xEF\xBC\xA1", std::nullopt},  // full-width A
      {"ab", std::nullopt},
      {"", std::nullopt},
      {"\x80", std::nullopt},
      {"\xC1\x81", std::nullopt},  // overlong "A"
  };
  for (const CharacterCase& row : rows) {
    EXPECT_EQ(keyCodeForCharacter(row.character), row.expected) << row.character;
  }
  EXPECT_EQ(keyCodeCharacterTable().size(), 50u);
  // With 21 entries this table cannot hold the 26 capitals, which are found through their
  // lower-case letters instead.
  EXPECT_EQ(keyCodeShiftedCharacterTable().size(), 21u);
}

TEST(KeyCode, JsonIsTheRawNumber) {
  EXPECT_EQ(encodeJson(KeyCode::upArrow), "126");
  EXPECT_EQ(decodeJson<KeyCode>("0"), KeyCode::a);
  EXPECT_EQ(decodeJson<KeyCode>("51"), KeyCode::deleteKey);
  // 52 and 10 are gaps in the raw values, 127 lies just past the last key, 65535 fits 16 bits but
  // names no key, and 65536 does not fit at all.
  for (const std::string text : {"52", "10", "127", "65535", "65536", "-1", "true", "\"a\"", "0.5"}) {
    EXPECT_THROW(decodeJson<KeyCode>(text), JsonError) << text;
  }
}

}  // namespace
}  // namespace zelvo
