#pragma once

#include "core/link/crypto/chacha20_poly1305.h"
#include "core/link/crypto/secret_array.h"
#include "core/protocol/bytes.h"

#include <cstdint>
#include <limits>
#include <span>

namespace zelvo {

// Seals and opens the records of one link after the two hello records:
// ChaCha20-Poly1305 with one key per direction and the record number as
// nonce. A sealed record is the ciphertext followed by the 16-byte tag.
//
// Not synchronised: each cipher belongs to one link and is used only on
// that link's serial queue. Move-only; the keys are wiped with it.
class SessionCipher {
public:
  static constexpr std::size_t kTagSize = 16;
  static constexpr std::uint64_t kLastCounter = std::numeric_limits<std::uint64_t>::max();

  // The two direction keys of a handshake: HKDF-SHA256 of the shared secret
  // with the transcript as salt and the direction's label as info.
  struct DirectionKeys {
    SymmetricKey clientToHost;
    SymmetricKey hostToClient;
  };
  static DirectionKeys deriveKeys(std::span<const std::uint8_t, 32> sharedSecret,
                                  std::span<const std::uint8_t, 32> transcript);

  // The cipher of one end: the client sends with the client-to-host key,
  // the host with the host-to-client key. Both counters start at 0.
  static SessionCipher derive(std::span<const std::uint8_t, 32> sharedSecret,
                              std::span<const std::uint8_t, 32> transcript, bool isClient);

  // A cipher on given keys and counters (a derived cipher is this with both
  // counters at 0).
  SessionCipher(const SymmetricKey& sendKey, const SymmetricKey& receiveKey, std::uint64_t sendCounter = 0,
                std::uint64_t receiveCounter = 0);

  SessionCipher(SessionCipher&&) noexcept = default;
  SessionCipher& operator=(SessionCipher&&) noexcept = default;
  SessionCipher(const SessionCipher&) = delete;
  SessionCipher& operator=(const SessionCipher&) = delete;

  // The next record in the send direction. Throws ChannelError
  // counterExhausted (producing nothing, counter unchanged) once the send
  // counter has reached its last value, which is never used.
  Bytes seal(std::span<const std::uint8_t> plaintext);

  // seal() without a copy: the plaintext, held in `pieces` in order, becomes
  // the ciphertext where it lies, and the returned tag follows it on the
  // wire. Same counter rules as seal().
  Poly1305Tag sealInPlace(std::span<const std::span<std::uint8_t>> pieces);

  // One record sealed in steps where it lies, so that a large one need not
  // be sealed in one go: beginRecord() takes the next counter (throwing
  // counterExhausted as seal() does), sealStep() seals the next bytes of the
  // plaintext, finishRecord() returns the tag and counts the record. No
  // other record may be sealed while one is open (std::logic_error).
  void beginRecord();
  void sealStep(std::span<std::uint8_t> bytes);
  Poly1305Tag finishRecord();
  bool isSealingRecord() const noexcept { return recordOpen_; }

  // The plaintext of the next record in the receive direction. Throws
  // ChannelError decryptFailed, with the counter unchanged, for a record
  // shorter than the tag, a forged, damaged, replayed or reordered record,
  // or when the receive counter has reached its last value.
  Bytes open(std::span<const std::uint8_t> sealed);

  // open() without a copy: takes the record over and returns it opened in
  // place, the tag cut off. On failure the buffer is wiped before the throw,
  // so no byte that failed authentication is ever handed out.
  Bytes openInPlace(Bytes sealed);

  // Four zero bytes, then the counter big-endian.
  static ChaChaNonce nonce(std::uint64_t counter) noexcept;

  std::uint64_t sendCounter() const noexcept { return sendCounter_; }
  std::uint64_t receiveCounter() const noexcept { return receiveCounter_; }

private:
  ChaCha20Poly1305 sender_;
  ChaCha20Poly1305 receiver_;
  std::uint64_t sendCounter_;
  std::uint64_t receiveCounter_;
  bool recordOpen_ = false;

  void checkNoRecordOpen() const;
};

}  // namespace zelvo
