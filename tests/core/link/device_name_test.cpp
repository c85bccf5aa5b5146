/*
 * Checks how a device name received from a peer is cleaned and how text is cut at whole
 * characters. A table of received and kept names runs through cleanDeviceName, and each result is
 * cleaned a second time. The second suite calls firstCharacters directly, with a character count
 * and in some cases a byte limit. The sample strings at the top give characters made of several
 * code points, so counting bytes or code points would give other results.
 */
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

// Four emoji of 4 bytes and three joiners of 3 bytes make 25 bytes, all counted as a single
// character.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";  // one cluster
const std::string kFlag = "\U0001F1E9\U0001F1EA";                                          // one cluster
const std::string kAcute = "e\u0301";                                                      // one cluster

// The text in what becomes the test's name, so two rows must still differ after their punctuation
// and spaces turn into underscores.
struct NameCase {
  const char* what;
  std::string received;
  std::string kept;
};

class CleanDeviceName : public ::testing::TestWithParam<NameCase> {};

TEST_P(CleanDeviceName, StripsSpacesTrimsAndCuts) {
  const std::string cleaned = cleanDeviceName(GetParam().received);
  EXPECT_EQ(cleaned, GetParam().kept);
  EXPECT_LE(cleaned.size(), kDeviceNameByteLimit);
  // Cleaning what was cleaned changes nothing.
  EXPECT_EQ(cleanDeviceName(cleaned), cleaned);
}

// The rows fix an order of steps: strip, trim, cut, trim again. With 63 letters, a space and "b",
// the cut at 64 characters ends on the space, which then goes too. The byte limit works on whole
// characters: 32 flags of 8 bytes make 256, and 10 families make 250 where an eleventh would make
// 275. A first character of 401 bytes leaves nothing, so the fallback name "Device" is used.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanDeviceName,
    ::testing::Values(
        NameCase{"plain", "Anna's iPhone", "Anna's iPhone"},
        NameCase{"C0 controls", std::string("Ann\0a\r\n\t\x1B[31m", 13), "Ann a [31m"},
        NameCase{"line break between words", "Line one\nLine two", "Line one Line two"},
        NameCase{"DEL and C1",
                 "a\x7F"
                 "b\u0085c\u009Bd",
                 "a b c d"},
        NameCase{"line and paragraph separators", "one\u2028two\u2029three", "one two three"},
        NameCase{"bidi mark inside a run of controls", "a\r\n\u202E\tb", "a b"},
        NameCase{"controls at the ends", "\n\tPhone\r\n", "Phone"},
        NameCase{"spaces at the ends", "  Phone \u00A0\u3000", "Phone"},
        NameCase{"spaces inside stay", "My  Phone", "My  Phone"},
        NameCase{"right-to-left override", "photo\u202Egnp.exe", "photognp.exe"},
        NameCase{"embeddings and pop", "\u202Aa\u202Bb\u202Cc\u202Dd", "abcd"},
        NameCase{"isolates", "\u2066x\u2067y\u2068z\u2069", "xyz"},
        NameCase{"marks", "\u200Eleft\u200Fright\u061C", "leftright"},
        NameCase{"joiners stay inside emoji", kFamily + " phone", kFamily + " phone"},
        NameCase{"invalid UTF-8 is replaced",
                 "a\xFF"
                 "b\xC3",
                 "a\uFFFDb\uFFFD"},
        NameCase{"empty", "", "Device"}, NameCase{"only spaces", "     ", "Device"},
        NameCase{"only controls", "\r\n\t", "Device"}, NameCase{"only bidi marks", "\u202E\u200F", "Device"},
        NameCase{"only white space of other kinds", "\u00A0\u2003\u3000", "Device"},
        NameCase{"70 letters", repeat("a", 70), repeat("a", 64)},
        NameCase{"64 letters stay", repeat("a", 64), repeat("a", 64)},
        NameCase{"leading spaces take no room", "   " + repeat("a", 64), repeat("a", 64)},
        NameCase{"the cut leaves no trailing space", repeat("a", 63) + " b", repeat("a", 63)},
        // Flags take 8 bytes and families 25: the byte limit cuts first.
        NameCase{"70 flags", repeat(kFlag, 70), repeat(kFlag, 32)},
        NameCase{"70 families", repeat(kFamily, 70), repeat(kFamily, 10)},
        NameCase{"64 four-byte letters fill the byte limit", repeat("\U0001D400", 70), repeat("\U0001D400", 64)},
        NameCase{"64 letters of many marks each", repeat("a" + repeat("\u0301", 100), 64), "a" + repeat("\u0301", 100)},
        NameCase{"one character larger than the byte limit", "a" + repeat("\u0301", 200) + "b", "Device"},
        NameCase{"combining marks", repeat(kAcute, 70), repeat(kAcute, 64)},
        NameCase{"emoji at the cut", repeat("a", 63) + kFamily + "b", repeat("a", 63) + kFamily},
        NameCase{"stripped before counting", repeat("a\u202E", 64) + "b", repeat("a", 64)},
        NameCase{"a run counts as one character", repeat("a", 62) + "\r\n\r\nbc", repeat("a", 62) + " b"}),
    [](const ::testing::TestParamInfo<NameCase>& info) {
      std::string name;
      for (const char c : std::string(info.param.what)) {
        // GoogleTest accepts only letters, digits and underscores here. The cast matters because
        // std::isalnum is undefined for negative char values.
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
  // The byte limit never cuts inside a character.
  EXPECT_EQ(firstCharacters(kFlag + kFlag, 2, 15), kFlag);
  // Two characters of 3 bytes fill the limit of 6 exactly, so the limit itself is still allowed.
  EXPECT_EQ(firstCharacters(kAcute + kAcute, 2, 6), kAcute + kAcute);
  // Two bytes cannot hold the 3-byte character, and the result is empty rather than a bare "e".
  EXPECT_EQ(firstCharacters(kAcute, 1, 2), "");
}

}  // namespace
}  // namespace zelvo
