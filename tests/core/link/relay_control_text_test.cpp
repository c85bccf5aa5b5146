/*
 * Checks the JSON texts exchanged with the relay: which incoming texts parse into a message, which
 * bytes are signed for a challenge, and what the answer carries. The signing tests build the
 * challenge text from a fresh key's fingerprint and a nonce, then compare it or verify the
 * signature over it.
 */
#include "core/link/relay_control_text.h"

#include "core/link/fingerprint.h"
#include "core/link/labels.h"
#include "core/protocol/base64.h"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelvo {
namespace {

using Text = RelayControlText;

// An empty expected value means that parse() must ignore the text.
struct ParseCase {
  std::string text;
  std::optional<Text::Message> expected;
};

TEST(RelayControlTextTest, UnderstandsOnlyObjectsOfStrings) {
  const std::vector<ParseCase> cases = {
      {R"({"t":"challenge","n":"abc"})", Text::Challenge{"abc"}},
      {R"({"n":"x","t":"challenge","extra":"y"})", Text::Challenge{"x"}},
      {R"({"t":"ok"})", Text::Accepted{}},
      {R"({"t":"incoming","sid":"s","tok":"k"})", Text::Incoming{"s", "k"}},
      {R"({"t":"incoming","sid":"s"})", Text::Incoming{"s", std::nullopt}},
      {R"({"t":"incoming"})", Text::Incoming{std::nullopt, std::nullopt}},
      // Ignored: a member that is not a string anywhere in the object.
      {R"({"t":"ok","ts":1})", std::nullopt},
      {R"({"t":"ok","x":null})", std::nullopt},
      {R"({"t":"incoming","sid":"s","tok":["k"]})", std::nullopt},
      {R"({"t":"challenge"})", std::nullopt},
      {R"({"t":"ready"})", std::nullopt},
      {R"({"n":"abc"})", std::nullopt},
      {R"({"t":true})", std::nullopt},
      {R"(["ok"])", std::nullopt},
      {R"("ok")", std::nullopt},
      {"ping", std::nullopt},
      {"", std::nullopt},
      {R"({"t":"ok")", std::nullopt},
      {"{\"t\":\"ok\"}\x01", std::nullopt},
      {"{\"t\":\"\xff\"}", std::nullopt},
  };
  // A challenge without "n" is ignored, while an incoming without "sid" or "tok" still parses with
  // those left empty. The last cases break the JSON itself: a missing brace, a trailing control
  // byte, invalid UTF-8.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Text::parse(c.text), c.expected);
  }
}

TEST(RelayControlTextTest, SignedTextIsLabelFingerprintColonNonce) {
  auto key = Ed25519PrivateKey::generate();
  auto fingerprint = Fingerprint::of(key.publicKey());
  // 43 characters is the length of 32 bytes in base64 without padding.
  ASSERT_EQ(fingerprint.size(), 43u);
  auto signedText = Text::signedChallenge(fingerprint, "abc");
  // 15 for the label, 43 for the fingerprint and 4 for ":abc".
  EXPECT_EQ(signedText.size(), 62u);
  EXPECT_EQ(stringFrom(signedText), std::string(kRelayAuthLabel) + fingerprint + ":abc");
}

TEST(RelayControlTextTest, AnswerCarriesTheKeyAndAVerifyingSignature) {
  auto key = Ed25519PrivateKey::generate();
  auto message = Text::signedChallenge(Fingerprint::of(key.publicKey()), "n0nce");
  auto answer = boost::json::parse(Text::answer(key.publicKey(), key.sign(message))).as_object();
  EXPECT_EQ(answer.at("t").as_string(), "auth");
  auto publicKey = base64URLDecode(answer.at("pk").as_string());
  auto signature = base64URLDecode(answer.at("sig").as_string());
  // Both are dereferenced below, so a failed decode has to end the test here.
  ASSERT_TRUE(publicKey && signature);
  EXPECT_EQ(answer.at("pk").as_string().find('='), std::string::npos);
  EXPECT_EQ(*publicKey, Bytes(key.publicKey().begin(), key.publicKey().end()));
  // Verifies with the key and signature decoded from the answer, as its recipient would, not with
  // the originals.
  EXPECT_TRUE(ed25519Verify(*publicKey, message, *signature));
}

}  // namespace
}  // namespace zelvo
