/*
 * Checks the two printed forms of a key's fingerprint: the full 43-character text and the short
 * code of two groups of four. Fixed answers pin the exact values, and a sweep over many keys
 * checks only the shape of both forms.
 */
#include "core/link/fingerprint.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/protocol/bytes.h"

namespace zelvo {
namespace {

TEST(Fingerprint, KnownAnswerForAbc) {
  const Bytes abc = bytesFrom("abc");
  EXPECT_EQ(Fingerprint::of(abc), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
  EXPECT_EQ(Fingerprint::shortCode(abc), "UNGW-V48B");
}

TEST(Fingerprint, FormsForKeysOfEveryByteValue) {
  const std::regex fingerprintForm("[A-Za-z0-9_-]{43}");
  const std::regex shortForm("[A-Z0-9]{4}-[A-Z0-9]{4}");
  // The counter is an int because a std::uint8_t could never reach 256 and the loop would not end.
  for (int fill = 0; fill < 256; ++fill) {
    Bytes key(32, static_cast<std::uint8_t>(fill));
    key[0] = static_cast<std::uint8_t>(255 - fill);
    const std::string fingerprint = Fingerprint::of(key);
    EXPECT_TRUE(std::regex_match(fingerprint, fingerprintForm)) << fingerprint;
    EXPECT_TRUE(std::regex_match(Fingerprint::shortCode(key), shortForm)) << Fingerprint::shortCode(key);
  }
}

TEST(Fingerprint, ShortCodeSkipsDashAndUnderscore) {
  // Values made with: printf 1 | openssl dgst -sha256 -binary | base64 | tr '+/' '-_' | tr -d '='
  struct Case {
    const char* key;
    const char* fingerprint;
    // The first eight letters or digits in upper case: "a4ayc_80_OG" loses its underscores and
    // gives A4AY-C80O.
    const char* shortCode;
  };
  for (const Case& c : {Case{"0", "X-zrZv_IbzjZUnhsbWlsecLbwjndTpG0ZynXOif7V-k", "XZRZ-VIBZ"},
                        Case{"1", "a4ayc_80_OGda4BO_1o_V0etpOqiLx1JwB5S3beHW0s", "A4AY-C80O"},
                        Case{"22", "eF8-x-sy8wuQzQ_PNlfTiLX_Qpfy-XFv9m6bacBd3Qk", "EF8X-SY8W"}}) {
    EXPECT_EQ(Fingerprint::of(bytesFrom(c.key)), c.fingerprint) << c.key;
    EXPECT_EQ(Fingerprint::shortCode(bytesFrom(c.key)), c.shortCode) << c.key;
  }
}

}  // namespace
}  // namespace zelvo
