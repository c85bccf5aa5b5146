#include "core/protocol/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelvo {
namespace {

struct Vector {
  std::string bytes;
  std::string standard;
  std::string url;
};

// RFC 4648 section 10, plus bytes that hit "+", "/" and their URL forms.
const Vector kVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xFB\xFF", "+/8=", "-_8"},
    {"\xFB\xEF\xBE", "++++", "----"},
    {"\xFF\xFF\xFF", "////", "____"},
    {std::string("\x00\x00\x00\x00", 4), "AAAAAA==", "AAAAAA"},
};

TEST(Base64Test, EncodesAndDecodesVectors) {
  for (const auto& vector : kVectors) {
    const Bytes bytes = bytesFrom(vector.bytes);
    SCOPED_TRACE(vector.standard);
    EXPECT_EQ(base64Encode(bytes), vector.standard);
    EXPECT_EQ(base64URLEncode(bytes), vector.url);
    EXPECT_EQ(base64Decode(vector.standard), bytes);
    EXPECT_EQ(base64URLDecode(vector.url), bytes);
  }
}

TEST(Base64Test, RoundTripsEveryByteValueAtEachLengthRemainder) {
  Bytes all;
  for (int i = 0; i < 256; ++i) {
    all.push_back(static_cast<std::uint8_t>(i));
  }
  for (std::size_t cut : {254u, 255u, 256u}) {
    const Bytes bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
    EXPECT_EQ(base64URLDecode(base64URLEncode(bytes)), bytes);
  }
}

TEST(Base64Test, StandardDecodingRefusesAnythingButPaddedBase64) {
  const char* const refused[] = {
      "Zg",        // padding missing
      "Zm8",       // padding missing
      "Zg=",       // padding short
      "Zg===",     // too long
      "Z===",      // one character of data cannot make a byte
      "====",      // padding only
      "Zg==Zg==",  // data after padding
      "Z=g=",      // padding in the middle
      "Zm9v\n",    // line break
      " Zm9v",     // white space
      "Zm 9v",     // white space
      "Zm9v\r\n",  // line break
      "-_8=",      // URL alphabet
      "Zm9\x80",   // non-ASCII
      "Zm9*",      // outside the alphabet
  };
  for (const char* text : refused) {
    EXPECT_EQ(base64Decode(text), std::nullopt) << text;
  }
}

TEST(Base64Test, URLDecodingAcceptsBothAlphabetsAndOptionalPadding) {
  const Bytes fbff{0xFB, 0xFF};
  struct Case {
    std::string text;
    std::optional<Bytes> expected;
  };
  const Case cases[] = {
      {"-_8", fbff},
      {"+/8=", fbff},
      {"+/8", fbff},
      {"-_8=", fbff},
      {"a", std::nullopt},      // remainder of 1 never decodes
      {"abcde", std::nullopt},  // same, after a full group
      {"a b", std::nullopt},    // white space
      {"Zg==", bytesFrom("f")},
      {"Zg=", bytesFrom("f")},  // completed to "Zg=="
      {"Z=g", std::nullopt},
      {"Zm9v!", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64URLDecode(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace zelvo
