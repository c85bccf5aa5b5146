#include "app/session/input/text_keysyms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zelvo {
namespace {

constexpr std::uint32_t returnKeysym = 0xFF0D;
constexpr std::uint32_t tabKeysym = 0xFF09;

TEST(TextKeysymsTest, TypesEveryCharacterAndOnlyTheControlsThatAreKeys) {
  struct Case {
    std::string text;
    std::vector<std::uint32_t> keysyms;
  };
  const std::vector<Case> cases = {
      {"h", {'h'}},
      {"Hi!", {'H', 'i', '!'}},
      {"\xC3\xA9", {0xE9}},                // é, Latin-1
      {"e\xCC\x81", {'e', 0x01000301}},    // e + combining acute
      {"\xE2\x82\xAC", {0x010020AC}},      // €
      {"\xF0\x9F\x98\x80", {0x0101F600}},  // an emoji beyond the BMP
      {"\xC2\xA0", {0xA0}},                // no-break space
      {"a\nb", {'a', returnKeysym, 'b'}},
      {"a\rb", {'a', returnKeysym, 'b'}},
      {"a\r\nb", {'a', returnKeysym, 'b'}},  // one line break
      {"\n\n", {returnKeysym, returnKeysym}},
      {"\r\r\n", {returnKeysym, returnKeysym}},
      {"\t", {tabKeysym}},
      {std::string("a\0b", 3), {'a', 'b'}},
      {"\x01\x1B\x7F", {}},  // controls, escape and delete are skipped
      {"\xC2\x85", {}},      // a C1 control
      {"a\xFF"
       "b",
       {'a', 'b'}},          // a byte that is no UTF-8
      {"\xE2\x82", {}},      // a truncated sequence
      {"\xED\xA0\x80", {}},  // an encoded surrogate
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keysymsForText(c.text), c.keysyms) << "text of " << c.text.size() << " bytes: " << c.text;
  }
}

}  // namespace
}  // namespace zelvo
