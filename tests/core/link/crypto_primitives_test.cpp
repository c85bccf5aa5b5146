/*
 * Holds the cryptographic wrappers to published test vectors, which catch an error that a round
 * trip through the same code would hide. Hex text becomes bytes through the helpers at the top,
 * and results of differing container types are turned into Bytes so they can be compared. Around
 * the vectors, the tests pin down what callers rely on: how wrong lengths, altered input and empty
 * input are answered, and that the hash and cipher objects can be used again after finishing or
 * failing. Keys and random bytes made on the spot are checked only by their properties, as their
 * values are not known beforehand.
 */
#include "core/link/crypto/chacha20_poly1305.h"
#include "core/link/crypto/constant_time.h"
#include "core/link/crypto/crypto_error.h"
#include "core/link/crypto/ed25519.h"
#include "core/link/crypto/hkdf.h"
#include "core/link/crypto/hmac.h"
#include "core/link/crypto/random.h"
#include "core/link/crypto/sha256.h"
#include "core/link/crypto/x25519.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace zelvo {
namespace {

// Reads two digits per byte, so "0b0c" gives 0x0b and 0x0c. A single digit left at the end is
// dropped without notice, and std::stoi throws if a pair does not start with a hex digit.
Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Brings arrays, spans and vectors to one type, so that EXPECT_EQ can compare them and print both
// sides.
template <typename Range>
Bytes toBytes(const Range& range) {
  return Bytes(range.begin(), range.end());
}

template <std::size_t N>
std::array<std::uint8_t, N> fixed(std::string_view text) {
  const Bytes bytes = hex(text);
  std::array<std::uint8_t, N> out{};
  // EXPECT rather than ASSERT, since ASSERT needs a function that returns void. The test therefore
  // goes on after a wrong length, and the copy below takes the smaller size: missing bytes stay
  // zero and extra ones are left out.
  EXPECT_EQ(bytes.size(), N);
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

// RFC 8032 section 7.1, test 1.
TEST(CryptoPrimitivesTest, Ed25519Rfc8032Test1) {
  const auto seed = fixed<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const Bytes expectedPublic = hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const Bytes expectedSignature =
      hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
          "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");

  const Ed25519PrivateKey key = Ed25519PrivateKey::fromSeed(seed);
  EXPECT_EQ(toBytes(key.publicKey()), expectedPublic);
  EXPECT_EQ(toBytes(key.seed().span()), toBytes(seed));
  // The vector signs an empty message, so the empty span is the real input here.
  const Ed25519Signature signature = key.sign({});
  EXPECT_EQ(toBytes(signature), expectedSignature);

  EXPECT_TRUE(ed25519Verify(expectedPublic, {}, expectedSignature));
  Bytes flipped = expectedSignature;
  // One changed bit at the right length must be enough to fail, which the length checks further
  // down cannot show.
  flipped[10] ^= 0x01;
  EXPECT_FALSE(ed25519Verify(expectedPublic, {}, flipped));
  EXPECT_FALSE(ed25519Verify(expectedPublic, bytesFrom("x"), expectedSignature));
  // Wrong lengths are a plain "no", not a crash or an exception.
  EXPECT_FALSE(ed25519Verify(Bytes(31, 1), {}, expectedSignature));
  // One byte short of the 64 that a signature has.
  EXPECT_FALSE(ed25519Verify(expectedPublic, {}, Bytes(63, 0)));
  EXPECT_TRUE(isValidEd25519PublicKey(expectedPublic));
  EXPECT_FALSE(isValidEd25519PublicKey(Bytes(33, 1)));
}

TEST(CryptoPrimitivesTest, Ed25519CopiesShareTheKeyAndGeneratedKeysDiffer) {
  const Ed25519PrivateKey first = Ed25519PrivateKey::generate();
  const Ed25519PrivateKey second = Ed25519PrivateKey::generate();
  EXPECT_NE(first.publicKey(), second.publicKey());
  Ed25519PrivateKey copy = first;
  // Assigning another key and then the first again shows that a copy follows its latest
  // assignment. The two verifications below would swap results if it still held the second key.
  copy = second;
  copy = first;
  const Bytes message = bytesFrom("message");
  EXPECT_TRUE(ed25519Verify(first.publicKey(), message, copy.sign(message)));
  EXPECT_FALSE(ed25519Verify(second.publicKey(), message, copy.sign(message)));
}

// RFC 7748 section 6.1.
TEST(CryptoPrimitivesTest, X25519Rfc7748Section61) {
  const auto alice =
      X25519PrivateKey::fromRaw(fixed<32>("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
  const auto bob =
      X25519PrivateKey::fromRaw(fixed<32>("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
  EXPECT_EQ(toBytes(alice.publicKey()), hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ(toBytes(bob.publicKey()), hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  const Bytes shared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // Each side combines its own private key with the other's public key, and both must reach the
  // same published secret.
  EXPECT_EQ(toBytes(alice.sharedSecret(bob.publicKey()).span()), shared);
  EXPECT_EQ(toBytes(bob.sharedSecret(alice.publicKey()).span()), shared);
}

TEST(CryptoPrimitivesTest, X25519RefusesBadPeerKeys) {
  const auto key = X25519PrivateKey::generate();
  // A key of the wrong length throws here, while the validity check below answers the same input
  // with false.
  EXPECT_THROW((void)key.sharedSecret(Bytes(31, 9)), CryptoError);
  // The all-zero point gives an all-zero secret, which must not be used.
  EXPECT_THROW((void)key.sharedSecret(Bytes(32, 0)), CryptoError);
  EXPECT_FALSE(isValidX25519PublicKey(Bytes(31, 9)));
  EXPECT_TRUE(isValidX25519PublicKey(key.publicKey()));
}

// RFC 5869 appendix A.1 (test case 1).
TEST(CryptoPrimitivesTest, HkdfRfc5869Case1) {
  // The last argument is the output length: 42 bytes is more than one 32-byte SHA-256 block, so
  // the expansion has to run a second round and cut it to 10 bytes.
  const Bytes okm = hkdfSha256(Bytes(22, 0x0b), hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42);
  EXPECT_EQ(okm, hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"
                     "34007208d5b887185865"));
}

// RFC 4231 section 4.3 (test case 2).
TEST(CryptoPrimitivesTest, HmacRfc4231Case2) {
  const HmacSha256Tag tag = hmacSha256(bytesFrom("Jefe"), bytesFrom("what do ya want for nothing?"));
  EXPECT_EQ(toBytes(tag), hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
}

TEST(CryptoPrimitivesTest, Sha256OfAbcOneShotAndIncremental) {
  const Bytes expected = hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(toBytes(Sha256::digest(bytesFrom("abc"))), expected);
  Sha256 hash;
  // Uneven pieces with an empty one between them must hash like "abc" in one go, so neither the
  // split nor an empty update may leave a trace.
  hash.update(bytesFrom("a")).update({}).update(bytesFrom("bc"));
  EXPECT_EQ(toBytes(hash.finish()), expected);
  // After finish the instance starts over.
  hash.update(bytesFrom("abc"));
  EXPECT_EQ(toBytes(hash.finish()), expected);
}

// RFC 8439 section 2.8.2.
TEST(CryptoPrimitivesTest, ChaCha20Poly1305Rfc8439Section282) {
  Bytes keyBytes(32);
  for (std::size_t i = 0; i < keyBytes.size(); ++i) {
    // Fills the key with the run 0x80, 0x81 and so on up to 0x9f.
    keyBytes[i] = static_cast<std::uint8_t>(0x80 + i);
  }
  std::array<std::uint8_t, 32> key{};
  std::copy(keyBytes.begin(), keyBytes.end(), key.begin());
  const ChaChaNonce nonce = fixed<12>("070000004041424344454647");
  const Bytes aad = hex("50515253c0c1c2c3c4c5c6c7");
  const Bytes plaintext = bytesFrom(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.");
  const Bytes expectedCiphertext =
      hex("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
          "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
          "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
          "3ff4def08e4b7a9de576d26586cec64b6116");
  const Bytes expectedTag = hex("1ae10b594f09e26a7e902ecbd0600691");

  ChaCha20Poly1305 aead(key);
  // Twice through the same instance: the nonce is set afresh each call.
  for (int round = 0; round < 2; ++round) {
    // The ciphertext is as long as the plaintext because the tag is returned separately; the
    // caller sizes both buffers.
    Bytes ciphertext(plaintext.size());
    Poly1305Tag tag{};
    aead.seal(nonce, plaintext, ciphertext, tag, aad);
    EXPECT_EQ(ciphertext, expectedCiphertext);
    EXPECT_EQ(toBytes(tag), expectedTag);

    Bytes opened(ciphertext.size());
    ASSERT_TRUE(aead.open(nonce, ciphertext, tag, opened, aad));
    EXPECT_EQ(opened, plaintext);
  }

  Bytes opened(expectedCiphertext.size());
  Poly1305Tag tag{};
  std::copy(expectedTag.begin(), expectedTag.end(), tag.begin());
  EXPECT_FALSE(aead.open(nonce, expectedCiphertext, tag, opened));  // AAD left out
  // The ciphertext and tag are genuine here, so real plaintext could have been left in the buffer.
  // A failed open must leave only zeros for a caller who overlooks the result.
  EXPECT_TRUE(std::all_of(opened.begin(), opened.end(), [](auto b) { return b == 0; }));
  ChaChaNonce otherNonce = nonce;
  // Changes the last nonce byte from 0x47 to 0x46; with everything else right, this alone must
  // make the open fail.
  otherNonce[11] ^= 1;
  EXPECT_FALSE(aead.open(otherNonce, expectedCiphertext, tag, opened, aad));
  // A failed open leaves the instance usable.
  EXPECT_TRUE(aead.open(nonce, expectedCiphertext, tag, opened, aad));
}

TEST(CryptoPrimitivesTest, ConstantTimeEqualAndRandom) {
  EXPECT_TRUE(constantTimeEqual(bytesFrom("abc"), bytesFrom("abc")));
  EXPECT_FALSE(constantTimeEqual(bytesFrom("abc"), bytesFrom("abd")));
  // Inputs of different length compare unequal, even when one is the start of the other.
  EXPECT_FALSE(constantTimeEqual(bytesFrom("abc"), bytesFrom("ab")));
  EXPECT_TRUE(constantTimeEqual({}, {}));

  const Bytes first = randomBytes(32);
  const Bytes second = randomBytes(32);
  EXPECT_EQ(first.size(), 32u);
  // Two honest 32-byte draws match with a chance of 1 in 2^256, so equal values mean the generator
  // repeats itself.
  EXPECT_NE(first, second);
  EXPECT_TRUE(randomBytes(0).empty());
}

}  // namespace
}  // namespace zelvo
