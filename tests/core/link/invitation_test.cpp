/*
 * Pins down the text forms of a pairing invitation: the JSON of a Route, the code made of a prefix
 * and base64url JSON, and the URL that carries the code in its query. sample() is the reference
 * value, encoded into kCode; table cases wrap, damage or replace that code and state whether
 * Invitation::parse gives sample() back or which ParseError. JSON that sample() would not produce
 * is spelled out through invitationJson and wrapped by codeOfJson. The current time is an argument
 * of parse, so expiry is tested without a clock.
 */
#include "core/link/invitation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/protocol/base64.h"

namespace zelvo {
namespace {

using std::chrono::system_clock;
using ParseError = Invitation::ParseError;

// Accepts fractions so that a test can stand just before a whole second, as 1999.999 does before
// the sample's expiry of 2000.
system_clock::time_point at(double secondsSince1970) {
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(std::chrono::duration<double>(secondsSince1970)));
}

// Expires at 2000, so it is valid at the time 1000 used by the Outcome test. The id's third group
// starts with D and not 4, yet it must parse: ids are not held to the form the registry issues.
Invitation sample() {
  return Invitation{
      .v = 1,
      .id = "6F9619FF-8B86-D011-B42D-00C04FC964FF",
      .secret = Bytes(32, 0xA5),
      .hostName = "Studio",
      .hostFingerprint = "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0",
      .routes = {Route::bonjour("Studio"), Route::host("192.168.1.20", 47820)},
      .expiresAt = 2000,
  };
}

// Puts a correct prefix and encoding around whatever text it gets, so a refusal comes from the
// JSON inside and not from its wrapping.
std::string codeOfJson(const std::string& json) { return "ZELVO1." + base64URLEncode(bytesFrom(json)); }

// JSON of an invitation with some fields replaced by raw text.
std::string invitationJson(const std::string& v = "1", const std::string& id = "\"ID-1\"",
                           const std::string& secret = "\"" + base64Encode(Bytes(32, 1)) + "\"",
                           const std::string& routes = R"([{"relay":{"hostFingerprint":"F"}}])",
                           const std::string& expiresAt = "2000") {
  // The arguments are pasted in as they are, so the caller supplies the quotes of a string and can
  // also pass a wrong type: 1 makes a number, while "1" with its quotes makes a text. The defaults
  // give an invitation with a 32-byte secret and one relay route.
  return R"({"v":)" + v + R"(,"id":)" + id + R"(,"secret":)" + secret +
         R"(,"hostName":"H","hostFingerprint":"F","routes":)" + routes + R"(,"expiresAt":)" + expiresAt + "}";
}

TEST(Route, JsonFormsAndLabels) {
  struct Case {
    Route route;
    const char* json;
    const char* label;
    bool relay;
  };
  // Each route is encoded and decoded, so the strings fix the key order and the lack of spaces as
  // well as the values. The label joins address and port with a plain colon, without brackets even
  // for IPv6.
  for (const Case& c : {
           Case{Route::bonjour("Studio"), R"({"bonjour":{"name":"Studio"}})", "Bonjour \u00B7 Studio", false},
           Case{Route::host("fe80::1", 47820), R"({"host":{"_0":"fe80::1","port":47820}})", "fe80::1:47820", false},
           Case{Route::relay("FP"), R"({"relay":{"hostFingerprint":"FP"}})", "Zelvo relay", true},
       }) {
    EXPECT_EQ(encodeJson(c.route), c.json);
    EXPECT_EQ(decodeJson<Route>(c.json), c.route);
    EXPECT_EQ(c.route.label(), c.label);
    EXPECT_EQ(c.route.isRelay(), c.relay);
  }
}

// An object must have exactly one key that names a known case. No key, an unknown key alone and
// two known keys are the same error, since the number of known keys is 0, 0 and 2.
TEST(Route, DecodingNeedsExactlyOneKnownCase) {
  // Unknown keys beside a known case are ignored; key order does not matter.
  EXPECT_EQ(decodeJson<Route>(R"({"x":1,"host":{"port":1,"_0":"h","y":2}})"), Route::host("h", 1));

  for (const char* bad :
       {R"({})", R"({"tunnel":{"name":"x"}})", R"({"bonjour":{"name":"a"},"relay":{"hostFingerprint":"b"}})"}) {
    // EXPECT_THROW would check just the type; catching the error here lets its kind and
    // description be compared too. ADD_FAILURE reports a decode that throws nothing.
    try {
      decodeJson<Route>(bad);
      ADD_FAILURE() << bad;
    } catch (const JsonError& error) {
      EXPECT_EQ(error.kind(), JsonError::Kind::typeMismatch) << bad;
      EXPECT_EQ(error.description(), "Invalid number of keys found, expected one.") << bad;
    }
  }
  // The case name is known here but its payload is bad, so the test asks for no particular kind or
  // text. 65536 is one past the largest 16-bit port and -1 is below the range; the others lack a
  // field or hold text where an object belongs.
  for (const char* bad : {R"({"host":{"_0":"h","port":65536}})", R"({"host":{"_0":"h","port":-1}})",
                          R"({"host":{"_0":"h"}})", R"({"bonjour":"Studio"})", R"({"relay":{}})"}) {
    EXPECT_THROW(decodeJson<Route>(bad), JsonError) << bad;
  }
}

// Equal routes must have equal hashes. Nothing is asked of the hashes of unequal routes, as those
// may collide. bonjour("a") and relay("a") carry the same text, so the case has to take part in
// the comparison.
TEST(Route, EqualityAndHashFollowCaseAndPayload) {
  const std::hash<Route> hash;
  EXPECT_EQ(Route::host("a", 1), Route::host("a", 1));
  EXPECT_EQ(hash(Route::host("a", 1)), hash(Route::host("a", 1)));
  EXPECT_NE(Route::host("a", 1), Route::host("a", 2));
  EXPECT_NE(Route::bonjour("a"), Route::relay("a"));
}

TEST(Invitation, CodeAndUrlReadBackEqual) {
  const Invitation invitation = sample();
  const std::string code = invitation.code();
  ASSERT_TRUE(code.starts_with("ZELVO1."));
  // These characters need no escaping in a URL query, which is why the URL below can hold the code
  // unchanged.
  EXPECT_EQ(code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.", 0),
            std::string::npos);
  EXPECT_EQ(invitation.url(), "zelvo://pair?code=" + code);

  for (const std::string& text : {code, invitation.url()}) {
    const Invitation::ParseResult parsed = Invitation::parse(text, at(1000));
    ASSERT_TRUE(std::holds_alternative<Invitation>(parsed)) << text;
    EXPECT_EQ(std::get<Invitation>(parsed), invitation);
  }
}

TEST(Invitation, JsonFormKeepsHostTextUnderUnderscoreZero) {
  // Skips the seven characters of the prefix. The JSON as a whole is base64url, while the secret
  // within it is written with base64Encode, so the two encodings must not be swapped.
  const std::optional<Bytes> json = base64URLDecode(sample().code().substr(7));
  ASSERT_TRUE(json);
  EXPECT_EQ(stringFrom(*json),
            R"({"v":1,"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","secret":")" + base64Encode(Bytes(32, 0xA5)) +
                R"(","hostName":"Studio","hostFingerprint":"ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0",)"
                R"("routes":[{"bonjour":{"name":"Studio"}},{"host":{"_0":"192.168.1.20","port":47820}}],)"
                R"("expiresAt":2000})");
}

struct ParseCase {
  const char* what;
  std::string text;
  std::optional<ParseError> error;  // none: parses to sample()
};

class InvitationParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(InvitationParse, Outcome) {
  const Invitation::ParseResult parsed = Invitation::parse(GetParam().text, at(1000));
  if (GetParam().error) {
    // ASSERT and not EXPECT: std::get on the wrong alternative would throw, so the test has to
    // stop here.
    ASSERT_TRUE(std::holds_alternative<ParseError>(parsed)) << "parsed unexpectedly";
    EXPECT_EQ(std::get<ParseError>(parsed), *GetParam().error) << toString(std::get<ParseError>(parsed));
  } else {
    // The streamed std::get<ParseError> runs only when the assertion fails, and then parsed does
    // hold a ParseError.
    ASSERT_TRUE(std::holds_alternative<Invitation>(parsed)) << toString(std::get<ParseError>(parsed));
    EXPECT_EQ(std::get<Invitation>(parsed), sample());
  }
}

// Escapes each byte, even those that need none, so the parser has to decode the value: 'Z' is 0x5A
// and becomes %5A, from the high half 5 and the low half 10.
std::string percentEncodeAll(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a byte above 0x7F in a signed char would shift to a negative index into
  // kHex.
  for (const unsigned char c : text) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// A valid code that parses to sample(), so each table case below differs from success by the one
// change it makes.
const std::string kCode = sample().code();

// Trimming covers Unicode white space at both ends, not just ASCII: U+00A0, U+3000, U+0085 and
// U+2028 all go. U+200B is not white space, so it stays and spoils the code. A space in the middle
// is not removed either.
INSTANTIATE_TEST_SUITE_P(
    WhiteSpace, InvitationParse,
    ::testing::Values(ParseCase{"bare", kCode, std::nullopt},
                      ParseCase{"space and line break", " " + kCode + "\n", std::nullopt},
                      ParseCase{"tabs and CRLF", "\t\r\n" + kCode + "\r\n\t", std::nullopt},
                      ParseCase{"no-break and ideographic spaces", "\u00A0\u3000" + kCode + "\u2003\u202F",
                                std::nullopt},
                      ParseCase{"next line and separators", "\u0085" + kCode + "\u2028\u2029", std::nullopt},
                      ParseCase{"zero-width space is not white space", "\u200B" + kCode, ParseError::malformed},
                      ParseCase{"space inside", kCode.substr(0, 20) + " " + kCode.substr(20), ParseError::malformed}));

// The scheme must match exactly, including its case, while host and path may be anything. The
// first code item decides, even when a later one would parse. In the last two cases a good code is
// followed by a bad x item, so the URL is refused as a whole and not merely searched for its code.
INSTANTIATE_TEST_SUITE_P(
    UrlForms, InvitationParse,
    ::testing::Values(
        ParseCase{"pairing url", "zelvo://pair?code=" + kCode, std::nullopt},
        ParseCase{"url with spaces around", "  zelvo://pair?code=" + kCode + "\n", std::nullopt},
        ParseCase{"host and path not looked at", "zelvo://elsewhere/some/path?x=1&code=" + kCode, std::nullopt},
        ParseCase{"first code item wins", "zelvo://pair?code=" + kCode + "&code=junk", std::nullopt},
        ParseCase{"first code item wins even when bad", "zelvo://pair?code=junk&code=" + kCode, ParseError::malformed},
        ParseCase{"percent-encoded value", "zelvo://pair?code=" + percentEncodeAll(kCode), std::nullopt},
        ParseCase{"fragment ends the query", "zelvo://pair?code=" + kCode + "#more", std::nullopt},
        ParseCase{"no code item", "zelvo://pair?other=" + kCode, ParseError::malformed},
        ParseCase{"code item without value", "zelvo://pair?code", ParseError::malformed},
        ParseCase{"no query", "zelvo://pair", ParseError::malformed},
        ParseCase{"other scheme", "https://zelvo.example/pair?code=" + kCode, ParseError::malformed},
        ParseCase{"scheme case differs", "ZELVO://pair?code=" + kCode, ParseError::malformed},
        ParseCase{"not URL text", "zelvo://pair?code=" + kCode + "&x=a b", ParseError::malformed},
        ParseCase{"bad percent escape", "zelvo://pair?code=" + kCode + "&x=%G1", ParseError::malformed}));

std::string codeOfLength(std::size_t length) {
  // Pad the host name until the code has the wanted length; unpadded base64
  // of n bytes is ceil(4n/3) characters.
  Invitation invitation = sample();
  // A letter adds one byte to the JSON, which adds one or two characters to the code. The result
  // can therefore be one longer than asked.
  while (invitation.code().size() < length) {
    invitation.hostName += "x";
  }
  return invitation.code();
}

// Each case breaks something different: no content, prefix in the wrong case, characters outside
// the alphabet, content that is not JSON, and length. In the last one, 4089 characters can be no
// unpadded base64 length either, so the limit itself is shown by the separate length test below.
INSTANTIATE_TEST_SUITE_P(
    Shape, InvitationParse,
    ::testing::Values(ParseCase{"prefix alone", "ZELVO1.", ParseError::malformed},
                      ParseCase{"lower-case prefix", "zelvo1." + kCode.substr(7), ParseError::malformed},
                      ParseCase{"not base64url", "ZELVO1.!!!!", ParseError::malformed},
                      ParseCase{"base64url of no JSON", "ZELVO1." + base64URLEncode(bytesFrom("hello")),
                                ParseError::malformed},
                      ParseCase{"4,096 characters", "ZELVO1." + std::string(4089, 'A'), ParseError::malformed}));

TEST(InvitationParseLength, LimitIsFourThousandNinetyFiveCharacters) {
  const std::string longest = codeOfLength(4095);
  // 3066 bytes of JSON make 4088 characters, and the prefix adds 7, so 4095 can be reached
  // exactly.
  ASSERT_EQ(longest.size(), 4095u);
  EXPECT_TRUE(std::holds_alternative<Invitation>(Invitation::parse(longest, at(1000))));
  // 4098 characters with the spaces and the line break: the limit applies after trimming.
  EXPECT_TRUE(std::holds_alternative<Invitation>(Invitation::parse("  " + longest + "\n", at(1000))));

  // The next length a real code can have; it would parse but for the limit.
  const std::string tooLong = codeOfLength(4096);
  // One more byte, 3067, makes 4090 characters and so a code of 4097; 4096 cannot occur. The
  // decode check below rules out bad base64url as the reason for the refusal.
  ASSERT_GT(tooLong.size(), 4095u);
  ASSERT_TRUE(base64URLDecode(tooLong.substr(7)));
  EXPECT_EQ(std::get<ParseError>(Invitation::parse(tooLong, at(1000))), ParseError::malformed);
}

// The cases also fix the order of the checks. A version other than 1 is reported ahead of a short
// secret, but only if the JSON has the needed keys: version 2 with keys missing is malformed. The
// secret must be 32 bytes, so 31 and 33 both fail. An expiry of -5 is a legal number and gives
// expired, not malformed.
INSTANTIATE_TEST_SUITE_P(
    Content, InvitationParse,
    ::testing::Values(
        ParseCase{"version 2", codeOfJson(invitationJson("2")), ParseError::unsupportedVersion},
        ParseCase{"version 2 before a short secret",
                  codeOfJson(invitationJson("2", "\"ID\"", "\"" + base64Encode(Bytes(31, 1)) + "\"")),
                  ParseError::unsupportedVersion},
        ParseCase{"version 2 missing a key", codeOfJson(R"({"v":2,"id":"x"})"), ParseError::malformed},
        ParseCase{"version 0", codeOfJson(invitationJson("0")), ParseError::unsupportedVersion},
        ParseCase{"version as text", codeOfJson(invitationJson("\"1\"")), ParseError::malformed},
        ParseCase{"31-byte secret", codeOfJson(invitationJson("1", "\"ID\"", "\"" + base64Encode(Bytes(31, 1)) + "\"")),
                  ParseError::malformed},
        ParseCase{"33-byte secret", codeOfJson(invitationJson("1", "\"ID\"", "\"" + base64Encode(Bytes(33, 1)) + "\"")),
                  ParseError::malformed},
        ParseCase{"secret not base64", codeOfJson(invitationJson("1", "\"ID\"", "\"not base64!\"")),
                  ParseError::malformed},
        ParseCase{"empty id", codeOfJson(invitationJson("1", "\"\"")), ParseError::malformed},
        ParseCase{"no routes",
                  codeOfJson(invitationJson("1", "\"ID\"", "\"" + base64Encode(Bytes(32, 1)) + "\"", "[]")),
                  ParseError::malformed},
        ParseCase{"route with two cases",
                  codeOfJson(invitationJson("1", "\"ID\"", "\"" + base64Encode(Bytes(32, 1)) + "\"",
                                            R"([{"bonjour":{"name":"a"},"relay":{"hostFingerprint":"b"}}])")),
                  ParseError::malformed},
        ParseCase{"expired long ago",
                  codeOfJson(invitationJson("1", "\"ID\"", "\"" + base64Encode(Bytes(32, 1)) + "\"",
                                            R"([{"relay":{"hostFingerprint":"F"}}])", "-5")),
                  ParseError::expired}));

// Any JSON number is a date; a fraction is rounded down to the whole second.
TEST(InvitationParseExpiry, ExpiryIsAnyNumberOfSecondsRoundedDown) {
  struct Case {
    const char* expiresAt;
    std::optional<std::int64_t> read;  // nothing: malformed
  };
  // -0.5 must give -1; cutting off the fraction would give 0. The largest 64-bit value would turn
  // into 2^63 if read through a double and no longer fit, so whole numbers cannot simply take that
  // path.
  const Case cases[] = {
      {"2000", 2000},
      {"2000.5", 2000},
      {"1999.999", 1999},
      {"2e3", 2000},
      {"1.5e3", 1500},
      {"1234567890.123456", 1234567890},
      {"9223372036854775807", 9223372036854775807},  // exact beyond a double's integers
      {"-0.5", -1},
      {"9223372036854775808", std::nullopt},  // past the largest date kept
      {"1e300", std::nullopt},
      {"-1e300", std::nullopt},
      {"\"2000\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string code = codeOfJson(invitationJson("1", "\"ID\"", "\"" + base64Encode(Bytes(32, 1)) + "\"",
                                                       R"([{"relay":{"hostFingerprint":"F"}}])", c.expiresAt));
    const Invitation::ParseResult parsed = Invitation::parse(code, at(-1e12));
    if (!c.read) {
      ASSERT_TRUE(std::holds_alternative<ParseError>(parsed)) << c.expiresAt;
      EXPECT_EQ(std::get<ParseError>(parsed), ParseError::malformed) << c.expiresAt;
      // There is no Invitation to read an expiry from in this case.
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Invitation>(parsed)) << c.expiresAt;
    EXPECT_EQ(std::get<Invitation>(parsed).expiresAt, *c.read) << c.expiresAt;
  }
}

TEST(InvitationParseExpiry, AFractionalExpiryEndsAtTheWholeSecondBeforeIt) {
  const std::string code = codeOfJson(invitationJson("1", "\"ID\"", "\"" + base64Encode(Bytes(32, 1)) + "\"",
                                                     R"([{"relay":{"hostFingerprint":"F"}}])", "2000.5"));
  struct Case {
    double now;
    bool expired;
  };
  // 2000.5 is kept as 2000, so at 2000.3 the code has expired although the written moment is still
  // 0.2 seconds away.
  for (const Case c : {Case{1999.999, false}, Case{2000.0, true}, Case{2000.3, true}}) {
    const Invitation::ParseResult parsed = Invitation::parse(code, at(c.now));
    ASSERT_EQ(std::holds_alternative<ParseError>(parsed), c.expired) << c.now;
    if (c.expired) {
      EXPECT_EQ(std::get<ParseError>(parsed), ParseError::expired) << c.now;
    }
  }
}

TEST(InvitationParseExpiry, ExpiryEqualToNowIsExpired) {
  struct Case {
    double now;
    bool expired;
  };
  // An invitation is expired once now reaches expiresAt. At 1999.999 it is still good, so now must
  // not be rounded up to 2000 before the comparison.
  for (const Case c : {Case{1999.999, false}, Case{2000.0, true}, Case{2000.001, true}, Case{0.0, false}}) {
    const Invitation::ParseResult parsed = Invitation::parse(kCode, at(c.now));
    EXPECT_EQ(std::holds_alternative<ParseError>(parsed), c.expired) << c.now;
    if (c.expired) {
      EXPECT_EQ(std::get<ParseError>(parsed), ParseError::expired);
    }
  }
}

}  // namespace
}  // namespace zelvo
