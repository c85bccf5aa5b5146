#pragma once

#include "core/link/crypto/secret_array.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace zelvo {

using X25519PublicKey = std::array<std::uint8_t, 32>;
using X25519SharedSecret = SecretArray<32>;

// An X25519 key pair (RFC 7748) for one key agreement. The private half
// stays inside and is wiped with the object. Move-only.
class X25519PrivateKey {
public:
  // A new key pair from the secure random source.
  static X25519PrivateKey generate();
  // The key pair of a given 32-byte private scalar (for known-answer tests).
  static X25519PrivateKey fromRaw(std::span<const std::uint8_t, 32> privateKey);

  X25519PrivateKey(X25519PrivateKey&&) noexcept;
  X25519PrivateKey& operator=(X25519PrivateKey&&) noexcept;
  X25519PrivateKey(const X25519PrivateKey&) = delete;
  X25519PrivateKey& operator=(const X25519PrivateKey&) = delete;
  ~X25519PrivateKey();

  const X25519PublicKey& publicKey() const noexcept { return publicKey_; }

  // The raw shared secret with a peer's public key. Throws CryptoError when
  // the peer key is not 32 bytes or the agreement fails (a low-order point
  // gives an all-zero result, which the library refuses).
  X25519SharedSecret sharedSecret(std::span<const std::uint8_t> peerPublicKey) const;

private:
  struct Handle;
  explicit X25519PrivateKey(std::unique_ptr<Handle> handle);

  std::unique_ptr<Handle> handle_;
  X25519PublicKey publicKey_{};
};

// Whether the bytes are usable as an X25519 public key (32 bytes that the
// library accepts as a raw key).
bool isValidX25519PublicKey(std::span<const std::uint8_t> publicKey) noexcept;

}  // namespace zelvo
