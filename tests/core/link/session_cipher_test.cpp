#include "core/link/session_cipher.h"

#include "core/link/channel_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {
namespace {

Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> fixed(std::string_view text) {
  std::array<std::uint8_t, N> out{};
  const Bytes bytes = hex(text);
  EXPECT_EQ(bytes.size(), N);
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

Bytes toBytes(std::span<const std::uint8_t> bytes) { return Bytes(bytes.begin(), bytes.end()); }

ChannelError::Kind thrownKind(const std::function<void()>& action) {
  try {
    action();
  } catch (const ChannelError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no ChannelError thrown";
  return ChannelError::Kind::malformed;
}

// Made without this code, from the shared secret 01 02 .. 20 and the
// transcript a0 a1 .. bf:
//
//   openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexkey:$SECRET
//       -kdfopt hexsalt:$TRANSCRIPT -kdfopt info:zelvo-c2h HKDF    (and info:zelvo-h2c)
//
// and each record with RFC 8439 section 2.8 spelled out in openssl commands
// (seal.sh KEY COUNTER TEXT):
//
//   NONCE=00000000$(printf '%016x' "$2")
//   POLYKEY=$(head -c 32 /dev/zero | openssl enc -chacha20 -K "$1" -iv "00000000$NONCE" | xxd -p -c 64)
//   printf '%s' "$3" | openssl enc -chacha20 -K "$1" -iv "01000000$NONCE" > ct.bin
//   LEN=$(stat -c %s ct.bin)
//   { cat ct.bin; head -c $(( (16 - LEN % 16) % 16 )) /dev/zero;
//     perl -e 'print pack("Q<Q<", 0, shift)' "$LEN"; } > mac.bin
//   echo "$(xxd -p -c 4096 ct.bin)$(openssl mac -macopt hexkey:"$POLYKEY" -in mac.bin POLY1305)"
//
// (OpenSSL's chacha20 IV is the 32-bit block counter, little-endian, then
// the 96-bit nonce.) Python's cryptography package, ChaCha20Poly1305(key)
// .encrypt(nonce, text, None), gives the same four records.
struct Golden {
  static constexpr std::string_view secret = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";
  static constexpr std::string_view transcript = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";
  static constexpr std::string_view clientToHostKey =
      "7c6626b99037a795821815157cc6a365f733cc858679e9d6b37119c8b6fccf73";
  static constexpr std::string_view hostToClientKey =
      "93e10e11f7514a4a3736c207e94734b8970da1bea9939708117111ea9acce52c";
  // seal.sh $C2H 0 "first record from the client"
  static constexpr std::string_view clientFirst =
      "954849028257dd6a0d0d78cd0dbbb5e6e523923186e9d3acbac72cde8e78f33e8782be428a706b1fdbda5082";
  // seal.sh $H2C 0 "first record from the host"
  static constexpr std::string_view hostFirst =
      "fcba9b0d16d7928dc55f78df50c62dc694d04444e7f5526b50bdf7494185e4c0f6b149ab8fa5ba8979af";
  // seal.sh $C2H 1 "second record from the client"
  static constexpr std::string_view clientSecond =
      "de7831aab943696bedf71c89ac1c307a2632d857f3cbb486130819166f23a23c5c4f353383a53de0d5e954dc3b";
  // seal.sh $H2C 72623859790382856 "a record far along"   (counter 0x0102030405060708)
  static constexpr std::string_view hostFarAlong =
      "cc2adbf0ed4bf90d240f155da487e39e8bffc8deac96e0c83e24791041be5689b3d7";
};

TEST(SessionCipherTest, MatchesIndependentlyComputedKeysAndRecords) {
  const auto secret = fixed<32>(Golden::secret);
  const auto transcript = fixed<32>(Golden::transcript);

  const auto keys = SessionCipher::deriveKeys(secret, transcript);
  EXPECT_EQ(toBytes(keys.clientToHost.span()), hex(Golden::clientToHostKey));
  EXPECT_EQ(toBytes(keys.hostToClient.span()), hex(Golden::hostToClientKey));

  SessionCipher client = SessionCipher::derive(secret, transcript, true);
  SessionCipher host = SessionCipher::derive(secret, transcript, false);
  const Bytes clientFirst = client.seal(bytesFrom("first record from the client"));
  const Bytes hostFirst = host.seal(bytesFrom("first record from the host"));
  const Bytes clientSecond = client.seal(bytesFrom("second record from the client"));
  EXPECT_EQ(clientFirst, hex(Golden::clientFirst));
  EXPECT_EQ(hostFirst, hex(Golden::hostFirst));
  EXPECT_EQ(clientSecond, hex(Golden::clientSecond));

  EXPECT_EQ(stringFrom(host.open(hex(Golden::clientFirst))), "first record from the client");
  EXPECT_EQ(stringFrom(host.open(hex(Golden::clientSecond))), "second record from the client");
  EXPECT_EQ(stringFrom(client.open(hex(Golden::hostFirst))), "first record from the host");

  // A counter with every nonce byte distinct pins the byte order.
  SessionCipher farHost(keys.hostToClient, keys.clientToHost, 0x0102030405060708);
  EXPECT_EQ(farHost.seal(bytesFrom("a record far along")), hex(Golden::hostFarAlong));
  EXPECT_EQ(toBytes(SessionCipher::nonce(0x0102030405060708)), hex("000000000102030405060708"));
}

// sealInPlace() over the plaintext cut at `cuts`: the pieces, sealed where
// they lie, joined and followed by the tag.
Bytes sealInPieces(SessionCipher& cipher, const Bytes& plaintext, const std::vector<std::size_t>& cuts) {
  std::vector<Bytes> pieces;
  std::size_t start = 0;
  for (std::size_t cut : cuts) {
    pieces.emplace_back(plaintext.begin() + static_cast<std::ptrdiff_t>(start),
                        plaintext.begin() + static_cast<std::ptrdiff_t>(cut));
    start = cut;
  }
  pieces.emplace_back(plaintext.begin() + static_cast<std::ptrdiff_t>(start), plaintext.end());
  std::vector<std::span<std::uint8_t>> spans(pieces.begin(), pieces.end());
  const Poly1305Tag tag = cipher.sealInPlace(spans);
  Bytes record;
  for (const Bytes& piece : pieces) {
    record.insert(record.end(), piece.begin(), piece.end());
  }
  record.insert(record.end(), tag.begin(), tag.end());
  return record;
}

// The in-place forms must give the very records of the copying ones, however
// the plaintext is cut (inside a cipher block, at its edge, empty pieces).
TEST(SessionCipherTest, InPlaceFormsMatchTheIndependentRecords) {
  const auto secret = fixed<32>(Golden::secret);
  const auto transcript = fixed<32>(Golden::transcript);
  const Bytes first = bytesFrom("first record from the client");
  const Bytes second = bytesFrom("second record from the client");
  const std::vector<std::vector<std::size_t>> cutsList = {
      {}, {0}, {5}, {16}, {1, 2, 3}, {0, 0, 28}, {27},
  };
  for (const auto& cuts : cutsList) {
    SCOPED_TRACE(testing::PrintToString(cuts));
    SessionCipher client = SessionCipher::derive(secret, transcript, true);
    EXPECT_EQ(sealInPieces(client, first, cuts), hex(Golden::clientFirst));
    EXPECT_EQ(sealInPieces(client, second, cuts), hex(Golden::clientSecond));
    EXPECT_EQ(client.sendCounter(), 2u);
  }

  SessionCipher host = SessionCipher::derive(secret, transcript, false);
  EXPECT_EQ(host.openInPlace(hex(Golden::clientFirst)), first);
  EXPECT_EQ(host.openInPlace(hex(Golden::clientSecond)), second);
  EXPECT_EQ(host.receiveCounter(), 2u);

  // A plaintext longer than a few cipher blocks, cut off-block.
  Bytes large(70'000);
  for (std::size_t i = 0; i < large.size(); ++i) {
    large[i] = static_cast<std::uint8_t>(i * 13);
  }
  SessionCipher copying = SessionCipher::derive(secret, transcript, true);
  SessionCipher inPlace = SessionCipher::derive(secret, transcript, true);
  SessionCipher receiver = SessionCipher::derive(secret, transcript, false);
  const Bytes sealed = copying.seal(large);
  EXPECT_EQ(sealInPieces(inPlace, large, {26, 65'563}), sealed);
  EXPECT_EQ(receiver.openInPlace(Bytes(sealed)), large);
}

// beginRecord/sealStep/finishRecord over the plaintext in steps of `step`
// bytes (the last one shorter), then the tag.
Bytes sealInSteps(SessionCipher& cipher, Bytes plaintext, std::size_t step) {
  cipher.beginRecord();
  const std::span<std::uint8_t> bytes(plaintext);
  for (std::size_t done = 0; done < bytes.size(); done += step) {
    cipher.sealStep(bytes.subspan(done, std::min(step, bytes.size() - done)));
  }
  const Poly1305Tag tag = cipher.finishRecord();
  plaintext.insert(plaintext.end(), tag.begin(), tag.end());
  return plaintext;
}

// A record sealed in steps is the record sealed at once, whatever the steps
// (inside a cipher block, at its edge, one byte at a time), and the records
// after it follow in order; no other record can be sealed while one is open.
TEST(SessionCipherTest, RecordsSealedInStepsAreTheRecordsSealedAtOnce) {
  const auto secret = fixed<32>(Golden::secret);
  const auto transcript = fixed<32>(Golden::transcript);
  Bytes large(70'000);
  for (std::size_t i = 0; i < large.size(); ++i) {
    large[i] = static_cast<std::uint8_t>(i * 13);
  }
  for (const std::size_t step : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{4096},
                                 std::size_t{65'537}, large.size()}) {
    SCOPED_TRACE(step);
    SessionCipher stepwise = SessionCipher::derive(secret, transcript, true);
    SessionCipher copying = SessionCipher::derive(secret, transcript, true);
    EXPECT_EQ(sealInSteps(stepwise, large, step), copying.seal(large));
    EXPECT_EQ(stepwise.sendCounter(), 1u);
    EXPECT_EQ(stepwise.seal(bytesFrom("next")), copying.seal(bytesFrom("next")));
  }
  SessionCipher client = SessionCipher::derive(secret, transcript, true);
  EXPECT_EQ(sealInSteps(client, bytesFrom("first record from the client"), 5), hex(Golden::clientFirst));

  client.beginRecord();
  EXPECT_TRUE(client.isSealingRecord());
  EXPECT_THROW((void)client.seal(bytesFrom("overtaking")), std::logic_error);
  EXPECT_THROW(client.beginRecord(), std::logic_error);
  EXPECT_EQ(client.sendCounter(), 1u);
  Bytes second = bytesFrom("second record from the client");
  client.sealStep(second);
  const Poly1305Tag tag = client.finishRecord();
  second.insert(second.end(), tag.begin(), tag.end());
  EXPECT_EQ(second, hex(Golden::clientSecond));
  EXPECT_FALSE(client.isSealingRecord());
  EXPECT_THROW(client.sealStep(second), std::logic_error);
}

class SessionCipherPairTest : public ::testing::Test {
protected:
  std::array<std::uint8_t, 32> secret_ = fixed<32>(Golden::secret);
  std::array<std::uint8_t, 32> transcript_ = fixed<32>(Golden::transcript);
  SessionCipher client_ = SessionCipher::derive(secret_, transcript_, true);
  SessionCipher host_ = SessionCipher::derive(secret_, transcript_, false);
};

TEST_F(SessionCipherPairTest, EmptyPlaintextIsJustTheTag) {
  const Bytes sealed = client_.seal({});
  EXPECT_EQ(sealed.size(), SessionCipher::kTagSize);
  EXPECT_TRUE(host_.open(sealed).empty());
  EXPECT_EQ(host_.receiveCounter(), 1u);
}

TEST_F(SessionCipherPairTest, BothDirectionsInterleaveAndNoEndOpensItsOwnOutput) {
  for (int i = 0; i < 3; ++i) {
    const std::string up = "up " + std::to_string(i);
    const std::string down = "down " + std::to_string(i);
    EXPECT_EQ(stringFrom(host_.open(client_.seal(bytesFrom(up)))), up);
    EXPECT_EQ(stringFrom(client_.open(host_.seal(bytesFrom(down)))), down);
  }
  const Bytes own = client_.seal(bytesFrom("mine"));
  EXPECT_EQ(thrownKind([&] { (void)client_.open(own); }), ChannelError::Kind::decryptFailed);
  EXPECT_EQ(client_.receiveCounter(), 3u);
}

TEST_F(SessionCipherPairTest, SamePlaintextTwiceGivesDifferentRecords) {
  const Bytes first = client_.seal(bytesFrom("same"));
  const Bytes second = client_.seal(bytesFrom("same"));
  EXPECT_NE(first, second);
  EXPECT_EQ(client_.sendCounter(), 2u);
}

// Every damaged form of the record must fail without moving the receive
// counter, so that the intact record with that counter still opens after.
TEST_F(SessionCipherPairTest, DamagedRecordsFailWithoutAdvancing) {
  struct Case {
    const char* name;
    std::function<Bytes(Bytes)> damage;
  };
  const Case cases[] = {
      {"empty", [](Bytes) { return Bytes{}; }},
      {"15 bytes", [](Bytes b) { return Bytes(b.begin(), b.begin() + 15); }},
      {"tag only", [](Bytes b) { return Bytes(b.end() - 16, b.end()); }},
      {"flipped ciphertext bit",
       [](Bytes b) {
         b[0] ^= 0x01;
         return b;
       }},
      {"flipped tag bit",
       [](Bytes b) {
         b.back() ^= 0x80;
         return b;
       }},
      {"one byte cut",
       [](Bytes b) {
         b.pop_back();
         return b;
       }},
      {"one byte added",
       [](Bytes b) {
         b.push_back(0);
         return b;
       }},
  };
  const Bytes plaintext = bytesFrom("intact record");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes sealed = client_.seal(plaintext);
    const std::uint64_t before = host_.receiveCounter();
    EXPECT_EQ(thrownKind([&] { (void)host_.open(c.damage(sealed)); }), ChannelError::Kind::decryptFailed);
    EXPECT_EQ(thrownKind([&] { (void)host_.openInPlace(c.damage(sealed)); }), ChannelError::Kind::decryptFailed);
    EXPECT_EQ(host_.receiveCounter(), before);
    EXPECT_EQ(host_.openInPlace(sealed), plaintext);
    EXPECT_EQ(host_.receiveCounter(), before + 1);
  }
}

TEST_F(SessionCipherPairTest, RecordsOpenOnlyInTheirOrder) {
  const Bytes r0 = client_.seal(bytesFrom("zero"));
  const Bytes r1 = client_.seal(bytesFrom("one"));
  const Bytes r2 = client_.seal(bytesFrom("two"));

  EXPECT_EQ(thrownKind([&] { (void)host_.open(r2); }), ChannelError::Kind::decryptFailed);
  EXPECT_EQ(thrownKind([&] { (void)host_.open(r1); }), ChannelError::Kind::decryptFailed);
  EXPECT_EQ(stringFrom(host_.open(r0)), "zero");
  EXPECT_EQ(thrownKind([&] { (void)host_.open(r0); }), ChannelError::Kind::decryptFailed);  // replay
  EXPECT_EQ(stringFrom(host_.open(r1)), "one");
  EXPECT_EQ(stringFrom(host_.open(r2)), "two");
  EXPECT_EQ(host_.receiveCounter(), 3u);
}

TEST(SessionCipherCounterTest, LastCounterValueIsNeverUsedAtEitherEnd) {
  const auto keys = SessionCipher::deriveKeys(fixed<32>(Golden::secret), fixed<32>(Golden::transcript));
  constexpr std::uint64_t last = SessionCipher::kLastCounter;
  SessionCipher sender(keys.clientToHost, keys.hostToClient, last - 1, 0);
  SessionCipher receiver(keys.hostToClient, keys.clientToHost, 0, last - 1);

  // The one before the last still works in both directions.
  const Bytes sealed = sender.seal(bytesFrom("final"));
  EXPECT_EQ(sender.sendCounter(), last);
  EXPECT_EQ(receiver.open(sealed), bytesFrom("final"));
  EXPECT_EQ(receiver.receiveCounter(), last);

  struct Case {
    const char* name;
    std::function<void()> action;
    ChannelError::Kind expected;
    std::function<std::uint64_t()> counter;
  };
  Bytes untouched = bytesFrom("more");
  const Case cases[] = {
      {"seal at the last value", [&] { (void)sender.seal(bytesFrom("more")); }, ChannelError::Kind::counterExhausted,
       [&] { return sender.sendCounter(); }},
      {"seal in place at the last value",
       [&] {
         const std::array<std::span<std::uint8_t>, 1> pieces{untouched};
         (void)sender.sealInPlace(pieces);
       },
       ChannelError::Kind::counterExhausted, [&] { return sender.sendCounter(); }},
      {"a record in steps at the last value", [&] { sender.beginRecord(); }, ChannelError::Kind::counterExhausted,
       [&] { return sender.sendCounter(); }},
      {"open at the last value", [&] { (void)receiver.open(sealed); }, ChannelError::Kind::decryptFailed,
       [&] { return receiver.receiveCounter(); }},
      {"open in place at the last value", [&] { (void)receiver.openInPlace(sealed); },
       ChannelError::Kind::decryptFailed, [&] { return receiver.receiveCounter(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(thrownKind(c.action), c.expected);
      EXPECT_EQ(c.counter(), last);
    }
  }
  // Nothing was sealed.
  EXPECT_EQ(untouched, bytesFrom("more"));
}

TEST(ChannelErrorTest, TextsAndEquality) {
  const std::pair<ChannelError, std::string_view> cases[] = {
      {ChannelError::incompatibleVersion(2), "incompatibleVersion(2)"},
      {ChannelError::incompatibleVersion(-7), "incompatibleVersion(-7)"},
      {ChannelError::malformed(), "malformed"},
      {ChannelError::hostKeyMismatch(), "hostKeyMismatch"},
      {ChannelError::badSignature(), "badSignature"},
      {ChannelError::decryptFailed(), "decryptFailed"},
      {ChannelError::counterExhausted(), "counterExhausted"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.text(), text);
    EXPECT_STREQ(error.what(), std::string(text).c_str());
  }
  EXPECT_EQ(ChannelError::incompatibleVersion(2), ChannelError::incompatibleVersion(2));
  EXPECT_FALSE(ChannelError::incompatibleVersion(2) == ChannelError::incompatibleVersion(3));
  EXPECT_FALSE(ChannelError::malformed() == ChannelError::decryptFailed());
}

}  // namespace
}  // namespace zelvo
