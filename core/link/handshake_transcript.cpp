#include "core/link/handshake_transcript.h"

namespace zelvo {

Sha256Digest handshakeTranscript(std::span<const std::uint8_t> clientHelloBytes,
                                 std::span<const std::uint8_t> hostEphemeralKey,
                                 std::span<const std::uint8_t> hostIdentityKey) {
  Sha256 hash;
  hash.update(clientHelloBytes).update(hostEphemeralKey).update(hostIdentityKey);
  return hash.finish();
}

Bytes signedTranscript(std::string_view label, std::span<const std::uint8_t, 32> transcript) {
  Bytes message = bytesFrom(label);
  message.insert(message.end(), transcript.begin(), transcript.end());
  return message;
}

}  // namespace zelvo
