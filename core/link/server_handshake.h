#pragma once

#include "core/link/crypto/ed25519.h"
#include "core/link/crypto/sha256.h"
#include "core/link/handshake_records.h"
#include "core/link/session_cipher.h"
#include "core/protocol/bytes.h"

#include <cstdint>
#include <span>

namespace zelvo {

// The host's side of the handshake. Keeps no state: each answer makes and
// drops its own ephemeral key. Pure apart from fresh randomness; the host
// link calls it on the server's queue.
class ServerHandshake {
public:
  struct Result {
    Bytes serverHello;  // the encoded ServerHello, ready to frame
    SessionCipher cipher;
    Sha256Digest transcript;
  };

  // Answers the first frame, in this order: it decodes as a ClientHello
  // (else malformed), version 1 (else incompatibleVersion with the
  // version), a valid ephemeral key (else malformed), a 32-byte nonce (else
  // malformed). The transcript covers the frame's bytes exactly as
  // received. Throws ChannelError, or a CryptoError/JsonError of signing,
  // encoding or key agreement unchanged.
  static Result respond(std::span<const std::uint8_t> clientHello, const Ed25519PrivateKey& hostIdentity);

  // Whether the ClientAuth's key is a valid key and its signature verifies
  // over the client label and the transcript. The name is not looked at.
  static bool verifyDeviceSignature(const ClientAuth& auth, std::span<const std::uint8_t, 32> transcript) noexcept;
};

}  // namespace zelvo
