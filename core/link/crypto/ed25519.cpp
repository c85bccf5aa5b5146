/*
 * Makes, copies and uses Ed25519 keys through OpenSSL. A private key holds an OpenSSL key object
 * plus its public key, read out once at construction; generate() goes through fromSeed(), so the
 * seed alone determines the key. Private key operations throw CryptoError on failure, while the
 * two functions that take foreign public keys return false and clear OpenSSL's error queue.
 */
#include "core/link/crypto/ed25519.h"

#include "core/link/crypto/crypto_error.h"
#include "core/link/crypto/openssl_ptr.h"
#include "core/link/crypto/random.h"

#include <openssl/err.h>

namespace zelvo {

struct Ed25519PrivateKey::Handle {
  openssl::PkeyPtr key;
};

namespace {

openssl::PkeyPtr rawPublicKey(std::span<const std::uint8_t> publicKey) {
  return openssl::rawPublicKey(EVP_PKEY_ED25519, publicKey);
}

}  // namespace

Ed25519PrivateKey::Ed25519PrivateKey(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {
  openssl::copyRawPublicKey(handle_->key.get(), publicKey_, "Ed25519 public key");
}

Ed25519PrivateKey Ed25519PrivateKey::generate() {
  Ed25519Seed seed;
  fillRandom(seed.span());
  return fromSeed(seed.span());
}

Ed25519PrivateKey Ed25519PrivateKey::fromSeed(std::span<const std::uint8_t, 32> seed) {
  openssl::PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) {
    throw CryptoError("Ed25519 key");
  }
  return Ed25519PrivateKey(std::make_unique<Handle>(Handle{std::move(key)}));
}

// The copy shares the OpenSSL key object through its reference count. The count is raised before
// the pointer is adopted; if that fails, handle_ is still empty and nothing is released by
// mistake.
Ed25519PrivateKey::Ed25519PrivateKey(const Ed25519PrivateKey& other)
    : handle_(std::make_unique<Handle>()), publicKey_(other.publicKey_) {
  if (EVP_PKEY_up_ref(other.handle_->key.get()) != 1) {
    throw CryptoError("Ed25519 key copy");
  }
  handle_->key.reset(other.handle_->key.get());
}

Ed25519PrivateKey& Ed25519PrivateKey::operator=(const Ed25519PrivateKey& other) {
  if (this != &other) {
    // Copying first means that a throw leaves this key unchanged.
    Ed25519PrivateKey copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// A moved-from key has no handle, so it may only be assigned to or destroyed.
Ed25519PrivateKey::Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept = default;
Ed25519PrivateKey& Ed25519PrivateKey::operator=(Ed25519PrivateKey&&) noexcept = default;
Ed25519PrivateKey::~Ed25519PrivateKey() = default;

Ed25519Seed Ed25519PrivateKey::seed() const {
  Ed25519Seed seed;
  // Passed in as the buffer's size and returned as the length written, hence the second check.
  std::size_t length = seed.size();
  if (EVP_PKEY_get_raw_private_key(handle_->key.get(), seed.data(), &length) != 1 || length != seed.size()) {
    throw CryptoError("Ed25519 seed");
  }
  return seed;
}

Ed25519Signature Ed25519PrivateKey::sign(std::span<const std::uint8_t> message) const {
  const openssl::MdCtxPtr md(EVP_MD_CTX_new());
  Ed25519Signature signature{};
  std::size_t length = signature.size();
  // No digest is named because Ed25519 does its own hashing; OpenSSL accepts it only through the
  // one-shot call, with the whole message at once.
  if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, handle_->key.get()) != 1 ||
      EVP_DigestSign(md.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
      length != signature.size()) {
    throw CryptoError("Ed25519 sign");
  }
  return signature;
}

bool isValidEd25519PublicKey(std::span<const std::uint8_t> publicKey) noexcept {
  const bool valid = rawPublicKey(publicKey) != nullptr;
  ERR_clear_error();
  return valid;
}

bool ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) noexcept {
  bool valid = false;
  // A signature of any other length is refused before a key is built; a key that cannot be built
  // leaves valid false too.
  if (signature.size() == 64) {
    const openssl::PkeyPtr key = rawPublicKey(publicKey);
    const openssl::MdCtxPtr md(EVP_MD_CTX_new());
    valid = key && md && EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
            EVP_DigestVerify(md.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
  }
  ERR_clear_error();
  return valid;
}

}  // namespace zelvo
