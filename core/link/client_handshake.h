#pragma once

#include "core/link/crypto/ed25519.h"
#include "core/link/crypto/sha256.h"
#include "core/link/crypto/x25519.h"
#include "core/link/handshake_records.h"
#include "core/link/session_cipher.h"
#include "core/protocol/bytes.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelvo {

// The client's side of the handshake for one connection attempt: it makes
// the hello, checks the host's answer against the expected host fingerprint
// and builds the client's authentication. The ephemeral key never leaves
// the value. Pure apart from fresh randomness; the client link calls it on
// its own queue. Move-only.
class ClientHandshake {
public:
  struct Established {
    SessionCipher cipher;
    Sha256Digest transcript;
    Ed25519PublicKey hostKey;  // as received
  };

  // The invitation being redeemed: its identifier and its 32-byte secret.
  struct InvitationSecret {
    std::string invitationID;
    Bytes secret;
  };

  // A new ephemeral key pair; no hello yet.
  ClientHandshake();

  // The encoded ClientHello (version 1, the ephemeral public key, 32 fresh
  // random bytes). The link sends exactly these bytes, and they are kept as
  // helloBytes() for the transcript. On a failure helloBytes() is unchanged.
  Bytes makeHello();

  const Bytes& helloBytes() const noexcept { return helloBytes_; }

  // Checks the host's hello, in this order: it decodes (else malformed),
  // version 1 (else incompatibleVersion with the version), the host key has
  // the expected fingerprint (else hostKeyMismatch; checked before the key
  // is parsed), the keys are valid (else malformed), the signature over the
  // host label and the transcript verifies (else badSignature). Then agrees
  // the shared secret (a CryptoError passes through) and derives the
  // client's cipher. Throws ChannelError or CryptoError.
  Established receive(std::span<const std::uint8_t> serverHello, std::string_view expectedHostFingerprint) const;

  // The client's authentication for a transcript: its public key, the first
  // 64 user-perceived characters of its name, its signature over the client
  // label and the transcript, and, when redeeming an invitation, the HMAC of
  // the transcript under the invitation secret.
  static ClientAuth makeAuth(const Ed25519PrivateKey& identity, std::string_view deviceName,
                             std::span<const std::uint8_t, 32> transcript,
                             const std::optional<InvitationSecret>& invitation);

private:
  X25519PrivateKey ephemeral_;
  Bytes helloBytes_;
};

}  // namespace zelvo
