#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace zelvo {

using ChaChaNonce = std::array<std::uint8_t, 12>;
using Poly1305Tag = std::array<std::uint8_t, 16>;

// ChaCha20-Poly1305 AEAD (RFC 8439, 96-bit nonce) under one fixed 256-bit
// key, with a separate 16-byte tag and optional associated data (the link
// uses none; the standard's vectors do). The key lives in
// the library contexts (wiped when they are freed); each call only sets the
// nonce. Not thread-safe; move-only.
class ChaCha20Poly1305 {
public:
  explicit ChaCha20Poly1305(std::span<const std::uint8_t, 32> key);
  ChaCha20Poly1305(ChaCha20Poly1305&&) noexcept;
  ChaCha20Poly1305& operator=(ChaCha20Poly1305&&) noexcept;
  ChaCha20Poly1305(const ChaCha20Poly1305&) = delete;
  ChaCha20Poly1305& operator=(const ChaCha20Poly1305&) = delete;
  ~ChaCha20Poly1305();

  // Encrypts `plaintext` into `ciphertext` (same size; the two may be the
  // same buffer) and writes the tag. Throws CryptoError on a library failure.
  void seal(const ChaChaNonce& nonce, std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> ciphertext,
            std::span<std::uint8_t, 16> tag, std::span<const std::uint8_t> associatedData = {});

  // Encrypts one plaintext held in several pieces (in order) where it lies
  // and returns the tag, without associated data. Throws CryptoError on a
  // library failure.
  Poly1305Tag sealInPlace(const ChaChaNonce& nonce, std::span<const std::span<std::uint8_t>> pieces);

  // The same seal in steps, for a plaintext too large to seal at once:
  // beginSeal, then sealStep on its bytes in order (any lengths), then
  // finishSeal for the tag. Nothing else may seal in between. Each throws
  // CryptoError on a library failure.
  void beginSeal(const ChaChaNonce& nonce);
  void sealStep(std::span<std::uint8_t> bytes);
  Poly1305Tag finishSeal();

  // Decrypts and checks the tag. Returns false, with `plaintext` wiped, when
  // the tag does not match or the sizes differ.
  [[nodiscard]] bool open(const ChaChaNonce& nonce, std::span<const std::uint8_t> ciphertext,
                          std::span<const std::uint8_t, 16> tag, std::span<std::uint8_t> plaintext,
                          std::span<const std::uint8_t> associatedData = {});

private:
  struct Contexts;
  std::unique_ptr<Contexts> contexts_;
};

}  // namespace zelvo
