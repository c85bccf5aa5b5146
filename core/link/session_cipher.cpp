/*
 * Encrypts and authenticates a link's records with a key and a counter for each direction. The
 * counter is not part of the record: both ends count for themselves and build the nonce from it,
 * so records must be opened in the order they were sealed. A counter moves on only after success.
 * Sealing whole and sealing in steps share the send counter, and recordOpen_ keeps the two from
 * mixing.
 */
#include "core/link/session_cipher.h"

#include "core/link/channel_error.h"
#include "core/link/crypto/hkdf.h"
#include "core/link/labels.h"

#include <stdexcept>

namespace zelvo {

namespace {

std::span<const std::uint8_t> labelBytes(std::string_view label) {
  return {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()};
}

}  // namespace

// Both ends get the same pair from the same inputs; only the label makes the two keys differ.
SessionCipher::DirectionKeys SessionCipher::deriveKeys(std::span<const std::uint8_t, 32> sharedSecret,
                                                       std::span<const std::uint8_t, 32> transcript) {
  DirectionKeys keys;
  hkdfSha256(sharedSecret, transcript, labelBytes(kClientToHostKeyLabel), keys.clientToHost.span());
  hkdfSha256(sharedSecret, transcript, labelBytes(kHostToClientKeyLabel), keys.hostToClient.span());
  return keys;
}

SessionCipher SessionCipher::derive(std::span<const std::uint8_t, 32> sharedSecret,
                                    std::span<const std::uint8_t, 32> transcript, bool isClient) {
  const DirectionKeys keys = deriveKeys(sharedSecret, transcript);
  // The ends take the pair crosswise, so the key one sends with is the key the other receives
  // with.
  return isClient ? SessionCipher(keys.clientToHost, keys.hostToClient)
                  : SessionCipher(keys.hostToClient, keys.clientToHost);
}

SessionCipher::SessionCipher(const SymmetricKey& sendKey, const SymmetricKey& receiveKey, std::uint64_t sendCounter,
                             std::uint64_t receiveCounter)
    : sender_(sendKey.span()),
      receiver_(receiveKey.span()),
      sendCounter_(sendCounter),
      receiveCounter_(receiveCounter) {}

ChaChaNonce SessionCipher::nonce(std::uint64_t counter) noexcept {
  ChaChaNonce out{};
  // i = 0 takes the top byte (shift 56), i = 7 the lowest (shift 0): counter 1 sets out[11] to 1,
  // counter 256 sets out[10] to 1.
  for (std::size_t i = 0; i < 8; ++i) {
    out[4 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
  }
  return out;
}

// Another record sealed now would use the open record's nonce again, as only finishRecord() moves
// the counter on.
void SessionCipher::checkNoRecordOpen() const {
  if (recordOpen_) {
    throw std::logic_error("a record is being sealed in steps");
  }
}

Bytes SessionCipher::seal(std::span<const std::uint8_t> plaintext) {
  checkNoRecordOpen();
  // Stopping here keeps the counter from wrapping to 0 and repeating a nonce under the same key.
  if (sendCounter_ == kLastCounter) {
    throw ChannelError::counterExhausted();
  }
  // The ciphertext is as long as the plaintext: 100 bytes make a record of 116.
  Bytes sealed(plaintext.size() + kTagSize);
  const std::span<std::uint8_t> out(sealed);
  sender_.seal(nonce(sendCounter_), plaintext, out.first(plaintext.size()), out.last<kTagSize>());
  ++sendCounter_;
  return sealed;
}

Poly1305Tag SessionCipher::sealInPlace(std::span<const std::span<std::uint8_t>> pieces) {
  checkNoRecordOpen();
  if (sendCounter_ == kLastCounter) {
    throw ChannelError::counterExhausted();
  }
  const Poly1305Tag tag = sender_.sealInPlace(nonce(sendCounter_), pieces);
  ++sendCounter_;
  return tag;
}

void SessionCipher::beginRecord() {
  checkNoRecordOpen();
  if (sendCounter_ == kLastCounter) {
    throw ChannelError::counterExhausted();
  }
  sender_.beginSeal(nonce(sendCounter_));
  // Set last, so a throw from beginSeal() leaves no record open.
  recordOpen_ = true;
}

void SessionCipher::sealStep(std::span<std::uint8_t> bytes) {
  if (!recordOpen_) {
    throw std::logic_error("no record is being sealed");
  }
  sender_.sealStep(bytes);
}

Poly1305Tag SessionCipher::finishRecord() {
  if (!recordOpen_) {
    throw std::logic_error("no record is being sealed");
  }
  const Poly1305Tag tag = sender_.finishSeal();
  recordOpen_ = false;
  ++sendCounter_;
  return tag;
}

Bytes SessionCipher::open(std::span<const std::uint8_t> sealed) {
  // Without the size test the subtraction below would wrap. A record of exactly 16 bytes passes
  // and holds an empty plaintext.
  if (sealed.size() < kTagSize || receiveCounter_ == kLastCounter) {
    throw ChannelError::decryptFailed();
  }
  const std::size_t length = sealed.size() - kTagSize;
  Bytes plaintext(length);
  if (!receiver_.open(nonce(receiveCounter_), sealed.first(length), sealed.last<kTagSize>(), plaintext)) {
    throw ChannelError::decryptFailed();
  }
  ++receiveCounter_;
  return plaintext;
}

Bytes SessionCipher::openInPlace(Bytes sealed) {
  if (sealed.size() < kTagSize || receiveCounter_ == kLastCounter) {
    throw ChannelError::decryptFailed();
  }
  const std::size_t length = sealed.size() - kTagSize;
  const std::span<std::uint8_t> record(sealed);
  // The library decrypts in place when input and output are the same bytes.
  if (!receiver_.open(nonce(receiveCounter_), record.first(length), record.last<kTagSize>(), record.first(length))) {
    throw ChannelError::decryptFailed();
  }
  ++receiveCounter_;
  // Drops the tag, leaving the plaintext that already lies at the front.
  sealed.resize(length);
  return sealed;
}

}  // namespace zelvo
