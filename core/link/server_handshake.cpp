/*
 * Answers a client's hello for the host and later checks the client's signature. respond()
 * validates the hello, makes a fresh X25519 key, hashes the received bytes with that key and the
 * host key into the transcript, signs it, and derives the cipher from the shared secret and the
 * same transcript. The caller keeps the returned transcript, as verifyDeviceSignature() needs it.
 */
#include "core/link/server_handshake.h"

#include "core/link/channel_error.h"
#include "core/link/crypto/x25519.h"
#include "core/link/handshake_transcript.h"
#include "core/link/labels.h"

namespace zelvo {

namespace {

constexpr std::int64_t kVersion = 1;
constexpr std::size_t kNonceSize = 32;

// Bad JSON is the peer's doing and becomes malformed; other exceptions pass through unchanged.
ClientHello decodeClientHello(std::span<const std::uint8_t> record) {
  try {
    return ClientHello::decode(record);
  } catch (const JsonError&) {
    throw ChannelError::malformed();
  }
}

}  // namespace

ServerHandshake::Result ServerHandshake::respond(std::span<const std::uint8_t> clientHello,
                                                 const Ed25519PrivateKey& hostIdentity) {
  const ClientHello hello = decodeClientHello(clientHello);
  // Tested before key and nonce, so that another version is reported as such and not as malformed.
  if (hello.v != kVersion) {
    throw ChannelError::incompatibleVersion(hello.v);
  }
  if (!isValidX25519PublicKey(hello.ephemeral) || hello.nonce.size() != kNonceSize) {
    throw ChannelError::malformed();
  }
  const X25519PrivateKey ephemeral = X25519PrivateKey::generate();
  const auto& ephemeralKey = ephemeral.publicKey();
  const auto& hostKey = hostIdentity.publicKey();
  // The received bytes, never a re-encoding: key order and spacing are the
  // client's, and both ends must hash the same thing.
  const Sha256Digest transcript = handshakeTranscript(clientHello, ephemeralKey, hostKey);
  // The signature ties the lasting host key to this hello and this ephemeral key.
  const Ed25519Signature signature = hostIdentity.sign(signedTranscript(kHostContextLabel, transcript));
  const ServerHello answer{
      .v = kVersion,
      .ephemeral = Bytes(ephemeralKey.begin(), ephemeralKey.end()),
      .hostKey = Bytes(hostKey.begin(), hostKey.end()),
      .signature = Bytes(signature.begin(), signature.end()),
  };
  Bytes encoded = answer.encode();
  const X25519SharedSecret shared = ephemeral.sharedSecret(hello.ephemeral);
  // The cipher's false picks the host's end, which sends with the host-to-client key.
  return Result{
      .serverHello = std::move(encoded),
      .cipher = SessionCipher::derive(shared.span(), transcript, false),
      .transcript = transcript,
  };
}

bool ServerHandshake::verifyDeviceSignature(const ClientAuth& auth,
                                            std::span<const std::uint8_t, 32> transcript) noexcept {
  try {
    return isValidEd25519PublicKey(auth.deviceKey) &&
           ed25519Verify(auth.deviceKey, signedTranscript(kClientContextLabel, transcript), auth.signature);
  } catch (...) {
    // Only an allocation failure can land here; it is a refusal too.
    return false;
  }
}

}  // namespace zelvo
