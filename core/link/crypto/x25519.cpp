/*
 * Makes X25519 key pairs and derives shared secrets, with the private key kept inside an OpenSSL
 * object. Both ways of making a key end in the private constructor, which caches the raw public
 * half so that reading it needs no OpenSSL call. A peer's key arrives as raw bytes and is loaded
 * anew for each agreement.
 */
#include "core/link/crypto/x25519.h"

#include "core/link/crypto/crypto_error.h"
#include "core/link/crypto/openssl_ptr.h"

#include <openssl/err.h>

namespace zelvo {

struct X25519PrivateKey::Handle {
  openssl::PkeyPtr key;
};

namespace {

openssl::PkeyPtr rawPublicKey(std::span<const std::uint8_t> publicKey) {
  return openssl::rawPublicKey(EVP_PKEY_X25519, publicKey);
}

}  // namespace

X25519PrivateKey::X25519PrivateKey(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {
  openssl::copyRawPublicKey(handle_->key.get(), publicKey_, "X25519 public key");
}

X25519PrivateKey X25519PrivateKey::generate() {
  const openssl::PkeyCtxPtr context(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
  // Stays null until key generation succeeds; the Handle then takes ownership.
  EVP_PKEY* raw = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &raw) != 1) {
    throw CryptoError("X25519 key generation");
  }
  return X25519PrivateKey(std::make_unique<Handle>(Handle{openssl::PkeyPtr(raw)}));
}

X25519PrivateKey X25519PrivateKey::fromRaw(std::span<const std::uint8_t, 32> privateKey) {
  openssl::PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()));
  if (!key) {
    throw CryptoError("X25519 key");
  }
  return X25519PrivateKey(std::make_unique<Handle>(Handle{std::move(key)}));
}

X25519PrivateKey::X25519PrivateKey(X25519PrivateKey&&) noexcept = default;
X25519PrivateKey& X25519PrivateKey::operator=(X25519PrivateKey&&) noexcept = default;
X25519PrivateKey::~X25519PrivateKey() = default;

X25519SharedSecret X25519PrivateKey::sharedSecret(std::span<const std::uint8_t> peerPublicKey) const {
  const openssl::PkeyPtr peer = rawPublicKey(peerPublicKey);
  if (!peer) {
    throw CryptoError("X25519 peer key");
  }
  const openssl::PkeyCtxPtr context(EVP_PKEY_CTX_new(handle_->key.get(), nullptr));
  X25519SharedSecret secret;
  // Passed in as the buffer's size and overwritten with the bytes written, hence the check
  // afterwards. If a step throws, unwinding wipes the secret.
  std::size_t length = secret.size();
  if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
      EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(context.get(), secret.data(), &length) != 1 || length != secret.size()) {
    throw CryptoError("X25519 key agreement");
  }
  return secret;
}

bool isValidX25519PublicKey(std::span<const std::uint8_t> publicKey) noexcept {
  const bool valid = rawPublicKey(publicKey) != nullptr;
  // A refused key can leave entries in OpenSSL's per-thread error queue, where later code could
  // take them for its own failure. This clears the whole queue, including older entries.
  ERR_clear_error();
  return valid;
}

}  // namespace zelvo
