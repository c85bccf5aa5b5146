#pragma once

#include "core/link/auth_failure.h"
#include "core/protocol/bytes.h"
#include "core/protocol/json_coder.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The four handshake records and the host's result. Each travels as one
// compact JSON object in one frame; byte strings are padded standard base64.
// Readers ignore unknown keys and accept any key order; a missing required
// key, a wrong type or bad base64 fails the whole record (JsonError). Keys
// and lengths are not checked here: the handshake does that, in its order.
// Plain values; any thread.

namespace zelvo {

// Client to host, plaintext.
struct ClientHello {
  std::int64_t v = 1;
  Bytes ephemeral;  // X25519 public key, 32 bytes
  Bytes nonce;      // 32 random bytes

  Bytes encode() const;
  static ClientHello decode(std::span<const std::uint8_t> record);

  friend bool operator==(const ClientHello&, const ClientHello&) = default;
};

// Host to client, plaintext.
struct ServerHello {
  std::int64_t v = 1;
  Bytes ephemeral;  // X25519 public key, 32 bytes
  Bytes hostKey;    // Ed25519 public key, 32 bytes
  Bytes signature;  // over the host label followed by the transcript, 64 bytes

  Bytes encode() const;
  static ServerHello decode(std::span<const std::uint8_t> record);

  friend bool operator==(const ServerHello&, const ServerHello&) = default;
};

// The proof, inside ClientAuth, that the client holds an invitation's secret.
struct PairingProof {
  std::string invitationID;
  Bytes mac;  // HMAC-SHA256 keyed with the invitation secret over the transcript

  friend bool operator==(const PairingProof&, const PairingProof&) = default;
};

// Client to host, sealed.
struct ClientAuth {
  Bytes deviceKey;         // Ed25519 public key, 32 bytes
  std::string deviceName;  // as the client sends it; untrusted
  Bytes signature;         // over the client label followed by the transcript
  std::optional<PairingProof> pairing;

  Bytes encode() const;
  static ClientAuth decode(std::span<const std::uint8_t> record);

  friend bool operator==(const ClientAuth&, const ClientAuth&) = default;
};

// Host to client, sealed: admitted or refused.
struct AuthResult {
  bool ok = false;
  std::optional<AuthFailure> reason;  // absent when admitted
  std::string hostName;
  std::uint64_t sessionID = 0;
  std::optional<std::vector<std::string>> features;  // present when admitted

  Bytes encode() const;
  // A reason that names no AuthFailure fails the whole record.
  static AuthResult decode(std::span<const std::uint8_t> record);

  // True exactly when `features` is present and holds the name.
  bool supportsZoomRegions() const;
  bool supportsPhoneDisplay() const;
  bool supportsApps() const;
  bool supportsClipboard() const;
  bool supportsFiles() const;
  bool supportsAudio() const;
  bool supportsDisconnectActions() const;
  bool supportsLiveDictation() const;
  bool supportsPinnedApps() const;
  bool supportsSpaces() const;

  friend bool operator==(const AuthResult&, const AuthResult&) = default;

private:
  bool supports(std::string_view feature) const;
};

template <>
struct JsonCoder<ClientHello> {
  static ClientHello read(const JsonReader& reader);
  static void write(JsonWriter& writer, const ClientHello& hello);
};

template <>
struct JsonCoder<ServerHello> {
  static ServerHello read(const JsonReader& reader);
  static void write(JsonWriter& writer, const ServerHello& hello);
};

template <>
struct JsonCoder<PairingProof> {
  static PairingProof read(const JsonReader& reader);
  static void write(JsonWriter& writer, const PairingProof& proof);
};

template <>
struct JsonCoder<ClientAuth> {
  static ClientAuth read(const JsonReader& reader);
  static void write(JsonWriter& writer, const ClientAuth& auth);
};

template <>
struct JsonCoder<AuthResult> {
  static AuthResult read(const JsonReader& reader);
  static void write(JsonWriter& writer, const AuthResult& result);
};

}  // namespace zelvo
