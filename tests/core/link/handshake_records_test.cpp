/*
 * Checks the JSON form of the four handshake records and the feature queries on the last of them.
 * Encoding is compared with exact text, so key names, key order and the omission of empty
 * optionals are all fixed. Decoding is looser about order, spaces and unknown keys, but strict
 * about types, and throws JsonError for a record that does not fit. The remaining tests tie the
 * failure reasons and feature names to the names used on the wire.
 */
#include "core/link/handshake_records.h"

#include "core/link/host_feature.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zelvo {
namespace {

// Picks the decoder by name and encodes the result again, which gives the four record types one
// return type. A kind that matches none of the first three is read as an AuthResult.
Bytes decodeAs(std::string_view kind, std::string_view text) {
  const Bytes record = bytesFrom(text);
  if (kind == "ClientHello") return ClientHello::decode(record).encode();
  if (kind == "ServerHello") return ServerHello::decode(record).encode();
  if (kind == "ClientAuth") return ClientAuth::decode(record).encode();
  return AuthResult::decode(record).encode();
}

// The wire form, key names included: every record written by our encoder.
TEST(HandshakeRecordsTest, EncodesTheWireForm) {
  // Two bytes of 0xff become "//8=", which shows the standard Base64 alphabet with padding; the
  // URL alphabet would write underscores.
  const ClientHello hello{.v = 1, .ephemeral = Bytes(2, 0xff), .nonce = bytesFrom("n")};
  EXPECT_EQ(stringFrom(hello.encode()), R"({"v":1,"ephemeral":"//8=","nonce":"bg=="})");

  const ServerHello server{.v = 1, .ephemeral = bytesFrom("e"), .hostKey = bytesFrom("k"), .signature = bytesFrom("s")};
  EXPECT_EQ(stringFrom(server.encode()), R"({"v":1,"ephemeral":"ZQ==","hostKey":"aw==","signature":"cw=="})");

  // The quote in the name must come out escaped. With no pairing, the key is left out instead of
  // being written as null.
  ClientAuth auth{
      .deviceKey = bytesFrom("d"), .deviceName = "Pho\"ne", .signature = bytesFrom("s"), .pairing = std::nullopt};
  EXPECT_EQ(stringFrom(auth.encode()), R"({"deviceKey":"ZA==","deviceName":"Pho\"ne","signature":"cw=="})");
  auth.pairing = PairingProof{.invitationID = "A-1", .mac = bytesFrom("m")};
  EXPECT_EQ(stringFrom(auth.encode()), R"({"deviceKey":"ZA==","deviceName":"Pho\"ne","signature":"cw==",)"
                                       R"("pairing":{"invitationID":"A-1","mac":"bQ=="}})");

  // The session number is the largest unsigned 64-bit value. A detour through a double would round
  // it, so this row proves that it is written as an integer.
  const AuthResult refused{.ok = false,
                           .reason = AuthFailure::invitationUsed,
                           .hostName = "Desk",
                           .sessionID = 18446744073709551615u,
                           .features = std::nullopt};
  EXPECT_EQ(stringFrom(refused.encode()),
            R"({"ok":false,"reason":"invitationUsed","hostName":"Desk","sessionID":18446744073709551615})");
  const AuthResult admitted{.ok = true,
                            .reason = std::nullopt,
                            .hostName = "Desk",
                            .sessionID = 3,
                            .features = std::vector<std::string>{"apps", "audio"}};
  EXPECT_EQ(stringFrom(admitted.encode()),
            R"({"ok":true,"hostName":"Desk","sessionID":3,"features":["apps","audio"]})");
}

// The input has its keys in another order, spaces between them and an unknown key with a nested
// value to skip. A null optional reads the same as a missing one.
TEST(HandshakeRecordsTest, ReadersAcceptAnyOrderUnknownKeysAndNullOptionals) {
  const ClientAuth auth = ClientAuth::decode(bytesFrom(
      R"({ "pairing": null, "signature":"cw==", "extra": {"a":[1]}, "deviceName":"P", "deviceKey":"ZA==" })"));
  EXPECT_EQ(auth,
            (ClientAuth{
                .deviceKey = bytesFrom("d"), .deviceName = "P", .signature = bytesFrom("s"), .pairing = std::nullopt}));
  const AuthResult result =
      AuthResult::decode(bytesFrom(R"({"features":null,"sessionID":1,"hostName":"H","reason":null,"ok":true,"x":0})"));
  EXPECT_EQ(
      result,
      (AuthResult{.ok = true, .reason = std::nullopt, .hostName = "H", .sessionID = 1, .features = std::nullopt}));
}

TEST(HandshakeRecordsTest, RejectsRecordsThatDoNotFit) {
  struct Case {
    const char* kind;
    const char* text;
  };
  // Most rows break one rule: a required key is missing or null, a number is fractional, negative
  // or too large, or a value has the wrong type. Reasons are matched by exact case, so "Busy"
  // fails. The last row holds a byte that is not valid UTF-8. An optional that is present must
  // still be complete, as the pairing without its mac shows.
  const Case cases[] = {
      {"ClientHello", R"({"v":1,"ephemeral":"ZQ=="})"},
      {"ClientHello", R"({"v":1.5,"ephemeral":"ZQ==","nonce":"bg=="})"},
      {"ClientHello", R"({"v":1,"ephemeral":"ZQ","nonce":"bg=="})"},    // unpadded
      {"ClientHello", R"({"v":1,"ephemeral":"ZQ==","nonce":"b-_="})"},  // URL alphabet
      {"ClientHello", R"({"v":1,"ephemeral":null,"nonce":"bg=="})"},
      {"ClientHello", R"({"v":99999999999999999999,"ephemeral":"ZQ==","nonce":"bg=="})"},
      {"ServerHello", R"({"v":1,"ephemeral":"ZQ==","hostKey":"aw=="})"},
      {"ServerHello", R"({"v":1,"ephemeral":"ZQ==","hostKey":7,"signature":"cw=="})"},
      {"ClientAuth", R"({"deviceKey":"ZA==","deviceName":5,"signature":"cw=="})"},
      {"ClientAuth", R"({"deviceKey":"ZA==","deviceName":"P","signature":"cw==","pairing":{"invitationID":"A"}})"},
      {"ClientAuth", R"({"deviceKey":"ZA==","deviceName":"P","signature":"cw==","pairing":"A"})"},
      {"AuthResult", R"({"ok":false,"reason":"nope","hostName":"H","sessionID":1})"},
      {"AuthResult", R"({"ok":false,"reason":"Busy","hostName":"H","sessionID":1})"},
      {"AuthResult", R"({"ok":1,"hostName":"H","sessionID":1})"},
      {"AuthResult", R"({"ok":true,"hostName":"H","sessionID":-1})"},
      {"AuthResult", R"({"ok":true,"sessionID":1})"},
      {"AuthResult", R"({"ok":true,"hostName":"H","sessionID":1,"features":"apps"})"},
      {"AuthResult", R"({"ok":true,"hostName":"H","sessionID":1,"features":["apps",3]})"},
      {"AuthResult", R"([{"ok":true,"hostName":"H","sessionID":1}])"},
      {"AuthResult", "{\"ok\":true,\"hostName\":\"\xff\",\"sessionID\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.text);
    // One exception type covers every row, so a caller can refuse a bad record with a single
    // catch.
    EXPECT_THROW((void)decodeAs(c.kind, c.text), JsonError);
  }
}

TEST(HandshakeRecordsTest, EveryFailureReasonTravelsByItsName) {
  for (const AuthFailure reason : allCases<AuthFailure>()) {
    const AuthResult refused{.ok = false, .reason = reason, .hostName = "H", .sessionID = 2, .features = std::nullopt};
    const std::string text = stringFrom(refused.encode());
    // The quotes are part of the search, so a reason that is merely contained in a longer name
    // would not pass.
    EXPECT_NE(text.find("\"" + std::string(toString(reason)) + "\""), std::string::npos);
    EXPECT_EQ(AuthResult::decode(refused.encode()), refused);
  }
  // Adding or removing a reason has to be matched here, a reminder that the names are part of the
  // protocol.
  EXPECT_EQ(allCases<AuthFailure>().size(), 7u);
}

TEST(HandshakeRecordsTest, EachFeatureQueryAnswersForItsOwnName) {
  using Query = bool (AuthResult::*)() const;
  // Pairs each feature constant with the member function that must answer for it, in the order of
  // HostFeature::all.
  const std::pair<std::string_view, Query> queries[] = {
      {HostFeature::zoomRegions, &AuthResult::supportsZoomRegions},
      {HostFeature::phoneDisplay, &AuthResult::supportsPhoneDisplay},
      {HostFeature::apps, &AuthResult::supportsApps},
      {HostFeature::clipboard, &AuthResult::supportsClipboard},
      {HostFeature::files, &AuthResult::supportsFiles},
      {HostFeature::audio, &AuthResult::supportsAudio},
      {HostFeature::disconnectActions, &AuthResult::supportsDisconnectActions},
      {HostFeature::liveDictation, &AuthResult::supportsLiveDictation},
      {HostFeature::pinnedApps, &AuthResult::supportsPinnedApps},
      {HostFeature::spaces, &AuthResult::supportsSpaces},
  };
  // Must stop the test on a mismatch, because the loop below indexes this table by the length of
  // the other.
  ASSERT_EQ(std::size(queries), HostFeature::all.size());
  for (std::size_t i = 0; i < HostFeature::all.size(); ++i) {
    EXPECT_EQ(queries[i].first, HostFeature::all[i]);
  }
  // Spelled out instead of taken from the constants, so renaming a feature on the wire fails here.
  const std::string_view expectedNames[] = {
      "zoomRegions", "phoneDisplay",      "apps",          "clipboard",  "files",
      "audio",       "disconnectActions", "liveDictation", "pinnedApps", "spaces"};
  EXPECT_TRUE(std::equal(std::begin(expectedNames), std::end(expectedNames), HostFeature::all.begin()));

  AuthResult noList{.ok = true, .reason = std::nullopt, .hostName = "H", .sessionID = 1, .features = std::nullopt};
  AuthResult emptyList = noList;
  // Sets a list without entries, which is not the same as having no list. Both must answer no to
  // every query.
  emptyList.features.emplace();
  for (const auto& [name, query] : queries) {
    SCOPED_TRACE(std::string(name));
    EXPECT_FALSE((noList.*query)());
    EXPECT_FALSE((emptyList.*query)());
    AuthResult one = noList;
    // The unknown name beside the real one must neither cause an error nor switch on a query.
    one.features = std::vector<std::string>{std::string(name), "unknownFeature"};
    // Tries all ten queries against a list naming one feature. A query that looks up the wrong
    // constant fails here even if it can return true.
    for (const auto& [otherName, otherQuery] : queries) {
      EXPECT_EQ((one.*otherQuery)(), otherName == name) << otherName;
    }
  }
}

}  // namespace
}  // namespace zelvo
