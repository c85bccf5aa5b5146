/*
 * Checks a 16-byte identifier: its text form in both directions, the strictness of the parser, and
 * the fixed bits of random values. Bytes stand in the order of the text, so parsing and printing
 * need no reordering.
 */
#include "core/protocol/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zelvo {
namespace {

TEST(Uuid, BytesFollowTheTextOrder) {
  const std::optional<Uuid> uuid = Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
  ASSERT_TRUE(uuid);
  const Uuid::Bytes16 expected{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(uuid->bytes(), expected);
  // Lower-case digits are accepted on input, but output is upper case.
  EXPECT_EQ(uuid->toString(), "00112233-4455-6677-8899-AABBCCDDEEFF");
  EXPECT_EQ(Uuid::fromBytes(expected), *uuid);
  EXPECT_EQ(Uuid().toString(), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, ParsesOnlyTheCanonicalLayout) {
  // The accepted form has 36 characters. Several entries keep that length and break only one
  // position, so a length check alone would not refuse them.
  const std::vector<std::string> refused{
      "",
      "00112233-4455-6677-8899-AABBCCDDEEF",    // 35 characters
      "00112233-4455-6677-8899-AABBCCDDEEFF0",  // 37
      "00112233445566778899AABBCCDDEEFF",
      "0011223-34455-6677-8899-AABBCCDDEEFF",  // dash moved
      "00112233-4455-6677-8899_AABBCCDDEEFF",
      "00112233-4455-6677-8899-AABBCCDDEEFG",
      " 0112233-4455-6677-8899-AABBCCDDEEFF",
      "+0112233-4455-6677-8899-AABBCCDDEEFF",
      "{0112233-4455-6677-8899-AABBCCDDEEF}",
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(Uuid::parse(text)) << text;
  }
  EXPECT_EQ(Uuid::parse("a0b1c2d3-E4F5-a6b7-C8D9-eaFBecFDeeFF")->toString(), "A0B1C2D3-E4F5-A6B7-C8D9-EAFBECFDEEFF");
}

TEST(Uuid, RandomIdentifiersAreVersion4AndDistinct) {
  std::set<Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    const Uuid uuid = Uuid::random();
    // The high half of byte 6 holds version 4, and the top two bits of byte 8 hold the variant,
    // binary 10.
    EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
    EXPECT_EQ(uuid.bytes()[8] >> 6, 2);
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 64u);

  Uuid::Bytes16 ones;
  ones.fill(0xFF);
  // All-ones input shows which bits are overwritten: byte 6 goes from FF to 4F and byte 8 from FF
  // to BF.
  EXPECT_EQ(Uuid::fromRandomBytes(ones).toString(), "FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF");
}

}  // namespace
}  // namespace zelvo
