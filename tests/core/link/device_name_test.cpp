#include "core/link/device_name.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvo {
namespace {

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";  // one cluster
const std::string kFlag = "\U0001F1E9\U0001F1EA";                                          // one cluster
const std::string kAcute = "e\u0301";                                                      // one cluster

struct NameCase {
  const char* what;
  std::string received;
  std::string kept;
};

class CleanDeviceName : public ::testing::TestWithParam<NameCase> {};

TEST_P(CleanDeviceName, StripsAndCuts) { EXPECT_EQ(cleanDeviceName(GetParam().received), GetParam().kept); }

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanDeviceName,
    ::testing::Values(NameCase{"plain", "Anna's iPhone", "Anna's iPhone"}, NameCase{"empty", "", ""},
                      NameCase{"C0 controls", std::string("Ann\0a\r\n\t\x1B[31m", 13), "Anna[31m"},
                      NameCase{"DEL and C1",
                               "a\x7F"
                               "b\u0085c\u009Bd",
                               "abcd"},
                      NameCase{"line and paragraph separators", "one\u2028two\u2029three", "onetwothree"},
                      NameCase{"right-to-left override", "photo\u202Egnp.exe", "photognp.exe"},
                      NameCase{"embeddings and pop", "\u202Aa\u202Bb\u202Cc\u202Dd", "abcd"},
                      NameCase{"isolates", "\u2066x\u2067y\u2068z\u2069", "xyz"},
                      NameCase{"marks", "\u200Eleft\u200Fright\u061C", "leftright"},
                      NameCase{"joiners stay inside emoji", kFamily + " phone", kFamily + " phone"},
                      NameCase{"invalid UTF-8 is replaced",
                               "a\xFF"
                               "b\xC3",
                               "a\uFFFDb\uFFFD"},
                      NameCase{"70 letters", repeat("a", 70), repeat("a", 64)},
                      NameCase{"64 letters stay", repeat("a", 64), repeat("a", 64)},
                      NameCase{"70 flags", repeat(kFlag, 70), repeat(kFlag, 64)},
                      NameCase{"70 families", repeat(kFamily, 70), repeat(kFamily, 64)},
                      NameCase{"combining marks", repeat(kAcute, 70), repeat(kAcute, 64)},
                      NameCase{"emoji at the cut", repeat("a", 63) + kFamily + "b", repeat("a", 63) + kFamily},
                      NameCase{"stripped before counting", repeat("a\u202E", 64) + "b", repeat("a", 64)}),
    [](const ::testing::TestParamInfo<NameCase>& info) {
      std::string name;
      for (const char c : std::string(info.param.what)) {
        name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
      }
      return name;
    });

TEST(FirstCharacters, CountsUserPerceivedCharacters) {
  EXPECT_EQ(firstCharacters(kFlag + kFlag + "x", 1), kFlag);
  EXPECT_EQ(firstCharacters(kFamily + "x", 1), kFamily);
  EXPECT_EQ(firstCharacters(kAcute + "x", 1), kAcute);
  EXPECT_EQ(firstCharacters("\r\nx", 1), "\r\n");
  EXPECT_EQ(firstCharacters("short", 64), "short");
  EXPECT_EQ(firstCharacters("abc", 0), "");
}

}  // namespace
}  // namespace zelvo
