/*
 * Runs both halves of the link handshake against each other as plain byte strings: what one side
 * returns is passed straight to the other, with no connection between them. The transcript ties
 * the steps together, a SHA-256 over the client hello as received, the server's ephemeral key and
 * the host's public key. Both signatures and the pairing proof are made over it, and the hand-made
 * client's cipher is derived with it. A client hello has to exist before a server hello can be
 * checked. The table-driven tests turn exceptions into comparable values and show which check
 * rejects a record first.
 */
#include "core/link/channel_error.h"
#include "core/link/client_handshake.h"
#include "core/link/crypto/crypto_error.h"
#include "core/link/crypto/hmac.h"
#include "core/link/crypto/x25519.h"
#include "core/link/fingerprint.h"
#include "core/link/handshake_records.h"
#include "core/link/host_feature.h"
#include "core/link/labels.h"
#include "core/link/server_handshake.h"
#include "core/protocol/base64.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

namespace zelvo {
namespace {

Bytes toBytes(std::span<const std::uint8_t> bytes) { return Bytes(bytes.begin(), bytes.end()); }

// Counts up from start, so filled(0x10) holds 0x10 to 0x2f; past 0xff the cast wraps to 0. The
// starts used in these tests give ranges that do not overlap, so mixed-up values would show.
std::array<std::uint8_t, 32> filled(std::uint8_t start) {
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(start + i);
  }
  return out;
}

// Puts the label directly in front of the transcript, with no separator or length. The tests build
// the signed message here on their own, so a handshake signature that verifies against it also
// confirms this layout. An empty label leaves the bare transcript.
Bytes labelled(std::string_view label, std::span<const std::uint8_t> transcript) {
  Bytes message = bytesFrom(label);
  message.insert(message.end(), transcript.begin(), transcript.end());
  return message;
}

// What an operation ended in: nothing, a ChannelError, or another failure
// passed through unchanged.
struct CryptoFailure {
  // The variant can be compared only if each alternative can. Two crypto failures count as equal
  // whatever caused them, so a case states that the cryptography failed but not how.
  friend bool operator==(CryptoFailure, CryptoFailure) { return true; }
};
using Outcome = std::variant<std::monostate, ChannelError, CryptoFailure>;

// Turns the way an action ends into a value that a table can hold and compare. An exception of
// some other type is not caught here and fails the test instead of matching a case.
Outcome outcomeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ChannelError& error) {
    return error;
  } catch (const CryptoError&) {
    return CryptoFailure{};
  }
  return std::monostate{};
}

std::string describe(const Outcome& outcome) {
  if (const auto* error = std::get_if<ChannelError>(&outcome)) {
    return error->text();
  }
  return std::holds_alternative<CryptoFailure>(outcome) ? "crypto failure" : "success";
}

class HandshakeTest : public ::testing::Test {
protected:
  Ed25519PrivateKey hostIdentity_ = Ed25519PrivateKey::fromSeed(filled(0x10));
  Ed25519PrivateKey deviceIdentity_ = Ed25519PrivateKey::fromSeed(filled(0x40));
  // Has to stay below hostIdentity_, because members are initialized in the order of their
  // declaration.
  std::string hostFingerprint_ = Fingerprint::of(hostIdentity_.publicKey());
};

TEST_F(HandshakeTest, FullExchangeWithPairingProofAndSealedTraffic) {
  const Bytes secret = toBytes(filled(0x70));
  ClientHandshake client;
  const Bytes hello = client.makeHello();
  EXPECT_EQ(client.helloBytes(), hello);

  ServerHandshake::Result host = ServerHandshake::respond(hello, hostIdentity_);
  ClientHandshake::Established established = client.receive(host.serverHello, hostFingerprint_);
  EXPECT_EQ(established.transcript, host.transcript);
  EXPECT_EQ(established.hostKey, hostIdentity_.publicKey());

  const ClientAuth auth =
      ClientHandshake::makeAuth(deviceIdentity_, "Phone", established.transcript,
                                ClientHandshake::InvitationSecret{.invitationID = "INVITE-1", .secret = secret});
  // Opening with the host's cipher what the client's cipher sealed shows that both derived
  // matching keys for this direction; the verdict below does the same for the way back.
  const ClientAuth received = ClientAuth::decode(host.cipher.open(established.cipher.seal(auth.encode())));
  EXPECT_EQ(received, auth);
  EXPECT_TRUE(ServerHandshake::verifyDeviceSignature(received, host.transcript));
  // Stops here if the proof is absent, since the next two checks dereference it.
  ASSERT_TRUE(received.pairing.has_value());
  EXPECT_EQ(received.pairing->invitationID, "INVITE-1");
  EXPECT_EQ(received.pairing->mac, toBytes(hmacSha256(secret, host.transcript)));
  EXPECT_EQ(received.deviceKey, toBytes(deviceIdentity_.publicKey()));

  const AuthResult admitted{
      .ok = true,
      .reason = std::nullopt,
      .hostName = "Desk",
      .sessionID = 7,
      .features = std::vector<std::string>(HostFeature::all.begin(), HostFeature::all.end()),
  };
  const AuthResult result = AuthResult::decode(established.cipher.open(host.cipher.seal(admitted.encode())));
  EXPECT_EQ(result, admitted);
  EXPECT_TRUE(result.supportsSpaces());

  // From here on both directions carry sealed messages.
  EXPECT_EQ(host.cipher.open(established.cipher.seal(bytesFrom("up"))), bytesFrom("up"));
  // The ciphers count their records, so this opens only because the verdict, the earlier record in
  // this direction, has been opened already.
  EXPECT_EQ(established.cipher.open(host.cipher.seal(bytesFrom("down"))), bytesFrom("down"));
}

// A client that writes its hello in its own style: keys out of order, extra
// white space, a key the host does not know. The host must hash exactly the
// bytes it received; a re-encoding would give another transcript.
TEST_F(HandshakeTest, TranscriptCoversTheReceivedHelloBytesAsTheyAre) {
  const X25519PrivateKey ephemeral = X25519PrivateKey::fromRaw(filled(0x90));
  const Bytes nonce = toBytes(filled(0xc0));
  const std::string text = "{ \"nonce\" : \"" + base64Encode(nonce) +
                           "\",\n  \"future\": [1, {\"x\": null}],\t\"ephemeral\":\"" +
                           base64Encode(ephemeral.publicKey()) + "\" , \"v\" : 1 }";
  const Bytes hello = bytesFrom(text);
  // Guards the premise: if decoding and encoding gave back the same bytes, a host that hashed its
  // own re-encoding would pass too.
  ASSERT_NE(ClientHello::decode(hello).encode(), hello);

  ServerHandshake::Result host = ServerHandshake::respond(hello, hostIdentity_);
  const ServerHello answer = ServerHello::decode(host.serverHello);

  Sha256 expected;
  // The parts are hashed one after the other in this order, and the hello goes in as the text
  // above, white space included.
  expected.update(hello).update(answer.ephemeral).update(hostIdentity_.publicKey());
  const Sha256Digest transcript = expected.finish();
  EXPECT_EQ(host.transcript, transcript);
  EXPECT_EQ(answer.hostKey, toBytes(hostIdentity_.publicKey()));
  EXPECT_TRUE(ed25519Verify(answer.hostKey, labelled(kHostContextLabel, transcript), answer.signature));

  // The handshake completes: this client's cipher talks to the host's.
  SessionCipher client = SessionCipher::derive(ephemeral.sharedSecret(answer.ephemeral).span(), transcript, true);
  const ClientAuth auth = ClientHandshake::makeAuth(deviceIdentity_, "Tablet", transcript, std::nullopt);
  const ClientAuth received = ClientAuth::decode(host.cipher.open(client.seal(auth.encode())));
  EXPECT_TRUE(ServerHandshake::verifyDeviceSignature(received, host.transcript));
  EXPECT_EQ(client.open(host.cipher.seal(bytesFrom("result"))), bytesFrom("result"));
}

TEST_F(HandshakeTest, HostChecksTheClientHelloInOrder) {
  const std::string key = base64Encode(X25519PrivateKey::generate().publicKey());
  const std::string key31 = base64Encode(Bytes(31, 9));
  const std::string nonce = base64Encode(Bytes(32, 1));
  const std::string nonce31 = base64Encode(Bytes(31, 1));
  const std::string nonce33 = base64Encode(Bytes(33, 1));
  // The version is inserted without quotes, so a case can pass a number, true, null or a quoted
  // string as raw JSON; the other two fields get their quotes here.
  auto hello = [](const std::string& v, const std::string& ephemeral, const std::string& nonceText) {
    return "{\"v\":" + v + ",\"ephemeral\":\"" + ephemeral + "\",\"nonce\":\"" + nonceText + "\"}";
  };
  struct Case {
    const char* name;
    std::string record;
    Outcome expected;
  };
  // A version 2 hello with a 31-byte nonce is reported as an incompatible version, so the version
  // is judged before the lengths. With the nonce absent the same version gives malformed: the
  // fields have to be there, and the version has to be a number, before its value counts.
  const Case cases[] = {
      {"valid", hello("1", key, nonce), std::monostate{}},
      {"not JSON", "v=1", ChannelError::malformed()},
      {"not an object", "[1]", ChannelError::malformed()},
      {"empty", "", ChannelError::malformed()},
      {"version 2", hello("2", key, nonce), ChannelError::incompatibleVersion(2)},
      {"version 0", hello("0", key, nonce), ChannelError::incompatibleVersion(0)},
      {"version 2 before a bad nonce", hello("2", key, nonce31), ChannelError::incompatibleVersion(2)},
      {"version 2 before a bad key", hello("2", key31, nonce), ChannelError::incompatibleVersion(2)},
      {"version 2 without nonce", "{\"v\":2,\"ephemeral\":\"" + key + "\"}", ChannelError::malformed()},
      {"version as text", hello("\"1\"", key, nonce), ChannelError::malformed()},
      {"version true", hello("true", key, nonce), ChannelError::malformed()},
      {"version null", hello("null", key, nonce), ChannelError::malformed()},
      {"ephemeral not base64", hello("1", "!!!!", nonce), ChannelError::malformed()},
      {"ephemeral 31 bytes", hello("1", key31, nonce), ChannelError::malformed()},
      {"nonce 31 bytes", hello("1", key, nonce31), ChannelError::malformed()},
      {"nonce 33 bytes", hello("1", key, nonce33), ChannelError::malformed()},
      // A key that agrees to all zeros fails in the key agreement, which is
      // passed on unchanged.
      {"low-order ephemeral", hello("1", base64Encode(Bytes(32, 0)), nonce), CryptoFailure{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = outcomeOf([&] { (void)ServerHandshake::respond(bytesFrom(c.record), hostIdentity_); });
    EXPECT_EQ(outcome, c.expected) << describe(outcome);
  }
}

// One client hello and one genuine answer serve all cases. This relies on receive() leaving the
// client usable after a success as well as after a failure, since a later case has to be accepted
// again.
TEST_F(HandshakeTest, ClientChecksTheServerHelloInOrder) {
  ClientHandshake client;
  const Bytes helloBytes = client.makeHello();
  const ServerHandshake::Result host = ServerHandshake::respond(helloBytes, hostIdentity_);
  const ServerHello genuine = ServerHello::decode(host.serverHello);

  // Re-signs a changed hello with the given label, as a host would.
  auto resign = [&](ServerHello hello, std::string_view label) {
    // The transcript is computed from the changed fields, so the signature fits the new content
    // and what is left to reject is the label or the key agreement. The hello comes in by value,
    // which keeps genuine as it was.
    const Sha256Digest t = Sha256().update(helloBytes).update(hello.ephemeral).update(hello.hostKey).finish();
    const Ed25519Signature signature = hostIdentity_.sign(labelled(label, t));
    hello.signature = Bytes(signature.begin(), signature.end());
    return hello;
  };
  const Bytes otherHostKey = toBytes(Ed25519PrivateKey::generate().publicKey());
  const Bytes otherEphemeral = toBytes(X25519PrivateKey::generate().publicKey());

  struct Case {
    const char* name;
    std::function<Bytes()> record;
    std::string expectedFingerprint;
    Outcome expected;
  };
  // Returns a function that edits its own copy of the genuine hello and does not sign it again.
  // The inner lambda captures by copy because edit is a parameter and would be gone by the time
  // the case runs.
  auto change = [&](std::function<void(ServerHello&)> edit) {
    return [=] {
      ServerHello hello = genuine;
      edit(hello);
      return hello.encode();
    };
  };
  // The expected errors give the order: the record is parsed, then come the version, the host
  // key's fingerprint, the form of the two keys, and then the signature. A changed host key also
  // makes the old signature wrong, yet the mismatch is reported; a 31-byte ephemeral likewise
  // gives malformed, not a bad signature.
  const Case cases[] = {
      {"genuine", [&] { return host.serverHello; }, hostFingerprint_, std::monostate{}},
      {"not JSON", [] { return bytesFrom("{"); }, hostFingerprint_, ChannelError::malformed()},
      {"missing signature", [] { return bytesFrom("{\"v\":1,\"ephemeral\":\"\",\"hostKey\":\"\"}"); }, hostFingerprint_,
       ChannelError::malformed()},
      {"version 2 before the fingerprint", change([&](ServerHello& h) {
         h.v = 2;
         h.hostKey = otherHostKey;
       }),
       hostFingerprint_, ChannelError::incompatibleVersion(2)},
      {"another host's key", change([&](ServerHello& h) { h.hostKey = otherHostKey; }), hostFingerprint_,
       ChannelError::hostKeyMismatch()},
      {"mismatch before the key is parsed", change([](ServerHello& h) { h.hostKey = Bytes(5, 1); }), hostFingerprint_,
       ChannelError::hostKeyMismatch()},
      {"pinned but not a key", change([](ServerHello& h) { h.hostKey = Bytes(31, 1); }), Fingerprint::of(Bytes(31, 1)),
       ChannelError::malformed()},
      {"ephemeral 31 bytes", change([](ServerHello& h) { h.ephemeral = Bytes(31, 1); }), hostFingerprint_,
       ChannelError::malformed()},
      {"flipped signature bit", change([](ServerHello& h) { h.signature[0] ^= 1; }), hostFingerprint_,
       ChannelError::badSignature()},
      {"short signature", change([](ServerHello& h) { h.signature.pop_back(); }), hostFingerprint_,
       ChannelError::badSignature()},
      {"another ephemeral", change([&](ServerHello& h) { h.ephemeral = otherEphemeral; }), hostFingerprint_,
       ChannelError::badSignature()},
      {"signed without label", [&] { return resign(genuine, "").encode(); }, hostFingerprint_,
       ChannelError::badSignature()},
      {"signed with the client label", [&] { return resign(genuine, kClientContextLabel).encode(); }, hostFingerprint_,
       ChannelError::badSignature()},
      {"re-signed with the host label", [&] { return resign(genuine, kHostContextLabel).encode(); }, hostFingerprint_,
       std::monostate{}},
      {"low-order ephemeral, validly signed",
       [&] {
         // The ephemeral is replaced before signing, so the signature covers it and the case gets
         // as far as the key agreement.
         ServerHello h = genuine;
         h.ephemeral = Bytes(32, 0);
         return resign(h, kHostContextLabel).encode();
       },
       hostFingerprint_, CryptoFailure{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = outcomeOf([&] { (void)client.receive(c.record(), c.expectedFingerprint); });
    EXPECT_EQ(outcome, c.expected) << describe(outcome);
  }
}

TEST_F(HandshakeTest, DeviceSignatureMustCoverTheClientLabelAndThisTranscript) {
  const Sha256Digest transcript = Sha256::digest(bytesFrom("this handshake"));
  const Sha256Digest otherTranscript = Sha256::digest(bytesFrom("another handshake"));
  const ClientAuth genuine = ClientHandshake::makeAuth(deviceIdentity_, "Phone", transcript, std::nullopt);
  // Signs with the right device key and keeps the other fields, so the label or the transcript is
  // what differs from genuine.
  auto signedWith = [&](std::string_view label, std::span<const std::uint8_t> t) {
    ClientAuth auth = genuine;
    const Ed25519Signature signature = deviceIdentity_.sign(labelled(label, t));
    auth.signature = Bytes(signature.begin(), signature.end());
    return auth;
  };
  struct Case {
    const char* name;
    ClientAuth auth;
    bool valid;
  };
  ClientAuth shortKey = genuine;
  // A wrong length has to give false, not an exception, as the loop below catches nothing.
  shortKey.deviceKey.pop_back();
  ClientAuth otherKey = genuine;
  otherKey.deviceKey = toBytes(hostIdentity_.publicKey());
  ClientAuth renamed = genuine;
  // The signed message holds the label and the transcript, not the name, so a changed name still
  // verifies.
  renamed.deviceName = "Anything";
  ClientAuth truncated = genuine;
  truncated.signature.resize(32);
  const Case cases[] = {
      {"genuine", genuine, true},
      {"name is not covered", renamed, true},
      {"host label", signedWith(kHostContextLabel, transcript), false},
      {"no label", signedWith("", transcript), false},
      {"another transcript", signedWith(kClientContextLabel, otherTranscript), false},
      {"key of 31 bytes", shortKey, false},
      {"another key", otherKey, false},
      {"half a signature", truncated, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ServerHandshake::verifyDeviceSignature(c.auth, transcript), c.valid);
  }
}

// The limit counts characters as a reader sees them, neither bytes nor code points, and the cut
// must not split one of them.
TEST_F(HandshakeTest, MakeAuthCutsTheNameToSixtyFourCharacters) {
  const Sha256Digest transcript = Sha256::digest(bytesFrom("t"));
  const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // regional indicators D, E
  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // man ZWJ woman ZWJ girl
  std::string seventy(70, 'a');
  std::string flags;
  // Even positions get a flag of 8 bytes and odd ones a family of 18. The 64 characters that
  // remain are 32 of each, 32 * 8 + 32 * 18 = 832 bytes.
  for (int i = 0; i < 70; ++i) {
    flags += (i % 2 == 0) ? flag : family;
  }
  std::string expectedFlags;
  for (int i = 0; i < 64; ++i) {
    expectedFlags += (i % 2 == 0) ? flag : family;
  }
  const std::pair<std::string, std::string> cases[] = {
      {seventy, std::string(64, 'a')},
      {std::string(64, 'b'), std::string(64, 'b')},
      {"Short", "Short"},
      {flags, expectedFlags},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(ClientHandshake::makeAuth(deviceIdentity_, name, transcript, std::nullopt).deviceName, expected);
  }
}

TEST_F(HandshakeTest, AuthIsBoundToTheTranscript) {
  const ClientHandshake::InvitationSecret invitation{.invitationID = "ID", .secret = Bytes(32, 5)};
  const Sha256Digest first = Sha256::digest(bytesFrom("first"));
  const Sha256Digest second = Sha256::digest(bytesFrom("second"));
  const ClientAuth a = ClientHandshake::makeAuth(deviceIdentity_, "Phone", first, invitation);
  const ClientAuth b = ClientHandshake::makeAuth(deviceIdentity_, "Phone", second, invitation);
  // Ed25519 signatures are deterministic, and key, name and invitation are the same, so the
  // difference can only come from the transcript.
  EXPECT_NE(a.signature, b.signature);
  ASSERT_TRUE(a.pairing && b.pairing);
  EXPECT_NE(a.pairing->mac, b.pairing->mac);
  // The proof's HMAC takes T alone, without a label.
  EXPECT_EQ(a.pairing->mac, toBytes(hmacSha256(invitation.secret, first)));
  EXPECT_FALSE(ClientHandshake::makeAuth(deviceIdentity_, "Phone", first, std::nullopt).pairing);
}

TEST_F(HandshakeTest, HellosCarryFreshNoncesAndTheEphemeralKey) {
  ClientHandshake client;
  EXPECT_TRUE(client.helloBytes().empty());
  const ClientHello first = ClientHello::decode(client.makeHello());
  const ClientHello second = ClientHello::decode(client.makeHello());
  EXPECT_EQ(first.v, 1);
  EXPECT_EQ(first.nonce.size(), 32u);
  EXPECT_EQ(first.ephemeral.size(), 32u);
  // The ephemeral key belongs to the ClientHandshake object and the nonce to the single hello, so
  // calling makeHello() again renews only the nonce.
  EXPECT_EQ(first.ephemeral, second.ephemeral);
  EXPECT_NE(first.nonce, second.nonce);
  EXPECT_NE(ClientHello::decode(ClientHandshake().makeHello()).ephemeral, first.ephemeral);
}

}  // namespace
}  // namespace zelvo
