#pragma once

#include "core/link/crypto/secret_array.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace zelvo {

using Ed25519Seed = SecretArray<32>;
using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

// An Ed25519 signing key (RFC 8032), held by the library and wiped when the
// last copy goes away. Copies share the immutable key. Safe to use from any
// thread.
class Ed25519PrivateKey {
public:
  // A new key from the secure random source.
  static Ed25519PrivateKey generate();
  // The key of a 32-byte seed (the "private key" of RFC 8032).
  static Ed25519PrivateKey fromSeed(std::span<const std::uint8_t, 32> seed);

  Ed25519PrivateKey(const Ed25519PrivateKey& other);
  Ed25519PrivateKey& operator=(const Ed25519PrivateKey& other);
  Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept;
  Ed25519PrivateKey& operator=(Ed25519PrivateKey&&) noexcept;
  ~Ed25519PrivateKey();

  // The seed, for storing the key; keep it out of logs.
  Ed25519Seed seed() const;
  const Ed25519PublicKey& publicKey() const noexcept { return publicKey_; }
  Ed25519Signature sign(std::span<const std::uint8_t> message) const;

private:
  struct Handle;
  explicit Ed25519PrivateKey(std::unique_ptr<Handle> handle);

  std::unique_ptr<Handle> handle_;
  Ed25519PublicKey publicKey_{};
};

// Whether the bytes are usable as an Ed25519 public key: 32 bytes that the
// library accepts as a raw key.
bool isValidEd25519PublicKey(std::span<const std::uint8_t> publicKey) noexcept;

// Whether `signature` is a valid signature of `message` under the raw
// public key. Any malformed input gives false.
bool ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) noexcept;

}  // namespace zelvo
