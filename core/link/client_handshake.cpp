#include "core/link/client_handshake.h"

#include "core/link/channel_error.h"
#include "core/link/crypto/hmac.h"
#include "core/link/crypto/random.h"
#include "core/link/device_name.h"
#include "core/link/fingerprint.h"
#include "core/link/handshake_transcript.h"
#include "core/link/labels.h"

#include <algorithm>

namespace zelvo {

namespace {

constexpr std::int64_t kVersion = 1;

ServerHello decodeServerHello(std::span<const std::uint8_t> record) {
  try {
    return ServerHello::decode(record);
  } catch (const JsonError&) {
    throw ChannelError::malformed();
  }
}

}  // namespace

ClientHandshake::ClientHandshake() : ephemeral_(X25519PrivateKey::generate()) {}

Bytes ClientHandshake::makeHello() {
  const auto& publicKey = ephemeral_.publicKey();
  const ClientHello hello{
      .v = kVersion,
      .ephemeral = Bytes(publicKey.begin(), publicKey.end()),
      .nonce = randomBytes(32),
  };
  Bytes encoded = hello.encode();
  helloBytes_ = encoded;
  return encoded;
}

ClientHandshake::Established ClientHandshake::receive(std::span<const std::uint8_t> serverHello,
                                                      std::string_view expectedHostFingerprint) const {
  const ServerHello hello = decodeServerHello(serverHello);
  if (hello.v != kVersion) {
    throw ChannelError::incompatibleVersion(hello.v);
  }
  // Pinning comes first: a stranger's key is a mismatch even when it is
  // not a key at all.
  if (Fingerprint::of(hello.hostKey) != expectedHostFingerprint) {
    throw ChannelError::hostKeyMismatch();
  }
  if (!isValidEd25519PublicKey(hello.hostKey) || !isValidX25519PublicKey(hello.ephemeral)) {
    throw ChannelError::malformed();
  }
  const Sha256Digest transcript = handshakeTranscript(helloBytes_, hello.ephemeral, hello.hostKey);
  if (!ed25519Verify(hello.hostKey, signedTranscript(kHostContextLabel, transcript), hello.signature)) {
    throw ChannelError::badSignature();
  }
  const X25519SharedSecret shared = ephemeral_.sharedSecret(hello.ephemeral);
  Ed25519PublicKey hostKey{};
  std::copy(hello.hostKey.begin(), hello.hostKey.end(), hostKey.begin());
  return Established{
      .cipher = SessionCipher::derive(shared.span(), transcript, true),
      .transcript = transcript,
      .hostKey = hostKey,
  };
}

ClientAuth ClientHandshake::makeAuth(const Ed25519PrivateKey& identity, std::string_view deviceName,
                                     std::span<const std::uint8_t, 32> transcript,
                                     const std::optional<InvitationSecret>& invitation) {
  const auto& publicKey = identity.publicKey();
  const Ed25519Signature signature = identity.sign(signedTranscript(kClientContextLabel, transcript));
  ClientAuth auth{
      .deviceKey = Bytes(publicKey.begin(), publicKey.end()),
      .deviceName = firstCharacters(deviceName, kDeviceNameLimit),
      .signature = Bytes(signature.begin(), signature.end()),
      .pairing = std::nullopt,
  };
  if (invitation) {
    const HmacSha256Tag mac = hmacSha256(invitation->secret, transcript);
    auth.pairing = PairingProof{
        .invitationID = invitation->invitationID,
        .mac = Bytes(mac.begin(), mac.end()),
    };
  }
  return auth;
}

}  // namespace zelvo
