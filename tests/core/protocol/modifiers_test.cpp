/*
 * Pins down the modifier set as a one-byte value: which bit each named member holds, how the set
 * operators combine those bits, and what the byte becomes in a hash set and in JSON. The raw byte
 * ties the tests together, so bits without a name must survive union, hashing and JSON just as
 * named ones do.
 */
#include "core/protocol/modifiers.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace zelvo {
namespace {

TEST(Modifiers, MembersHaveTheirBits) {
  EXPECT_EQ(Modifiers::command.rawValue(), 1);
  EXPECT_EQ(Modifiers::shift.rawValue(), 2);
  EXPECT_EQ(Modifiers::option.rawValue(), 4);
  EXPECT_EQ(Modifiers::control.rawValue(), 8);
  EXPECT_EQ(Modifiers::function.rawValue(), 16);
  EXPECT_EQ((Modifiers{Modifiers::command, Modifiers::shift}).rawValue(), 3);
  EXPECT_TRUE(Modifiers{}.isEmpty());
}

TEST(Modifiers, SetOperationsKeepUnnamedBits) {
  const Modifiers held{Modifiers::command, Modifiers::shift};
  // 0xE0 sets bits 5 to 7, all above function (16). The union with held (1 + 2 = 3) must be 0xE3,
  // so nothing may mask them off.
  const Modifiers unnamed(std::uint8_t{0xE0});
  EXPECT_EQ((held | unnamed).rawValue(), 0xE3);
  EXPECT_EQ(((held | unnamed) & unnamed), unnamed);
  // 3 ^ (2 + 4) = 5: the shared shift bit drops out, command and option remain.
  EXPECT_EQ((held ^ Modifiers{Modifiers::shift, Modifiers::option}).rawValue(), 0x05);
  EXPECT_EQ((held - Modifiers::shift), Modifiers::command);
  EXPECT_TRUE(held.contains(Modifiers::command));
  EXPECT_FALSE(held.contains(Modifiers{Modifiers::command, Modifiers::option}));
  EXPECT_TRUE(Modifiers::shift.isSubset(held));
  EXPECT_FALSE(held.isSubset(Modifiers::shift));
  EXPECT_TRUE(held.isDisjoint(unnamed));
  EXPECT_FALSE(held.isDisjoint(Modifiers::shift));

  Modifiers changing = held;
  changing.insert(Modifiers::control);
  changing.remove(Modifiers::command);
  EXPECT_EQ(changing.rawValue(), 0x0A);
  changing.remove(Modifiers::function);  // not held: no change
  EXPECT_EQ(changing.rawValue(), 0x0A);
}

TEST(Modifiers, HashAndEqualityFollowTheByte) {
  std::unordered_set<Modifiers> set{Modifiers{Modifiers::command, Modifiers::shift}};
  EXPECT_TRUE(set.contains(Modifiers(std::uint8_t{3})));
  // 0x83 is the stored 3 plus unnamed bit 7, which makes it a different key.
  EXPECT_FALSE(set.contains(Modifiers(std::uint8_t{0x83})));
}

TEST(Modifiers, JsonIsTheByteAsANumber) {
  EXPECT_EQ(encodeJson(Modifiers(std::uint8_t{255})), "255");
  EXPECT_EQ(decodeJson<Modifiers>("255"), Modifiers(std::uint8_t{255}));
  EXPECT_EQ(encodeJson(Modifiers{Modifiers::command, Modifiers::shift}), "3");
  EXPECT_EQ(decodeJson<Modifiers>("0"), Modifiers{});
  // 256 and -1 lie one past each end of the byte's range.
  for (const std::string text : {"256", "-1", "1.5", "true", "\"3\"", "null"}) {
    EXPECT_THROW(decodeJson<Modifiers>(text), JsonError) << text;
  }
}

}  // namespace
}  // namespace zelvo
