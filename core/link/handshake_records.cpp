#include "core/link/handshake_records.h"

#include "core/link/host_feature.h"

#include <algorithm>

namespace zelvo {

namespace {

std::string_view asText(std::span<const std::uint8_t> record) {
  return {reinterpret_cast<const char*>(record.data()), record.size()};
}

template <typename T>
T decodeRecord(std::span<const std::uint8_t> record) {
  return decodeJson<T>(asText(record));
}

template <typename T>
Bytes encodeRecord(const T& value) {
  return bytesFrom(encodeJson(value));
}

}  // namespace

Bytes ClientHello::encode() const { return encodeRecord(*this); }
ClientHello ClientHello::decode(std::span<const std::uint8_t> record) { return decodeRecord<ClientHello>(record); }

Bytes ServerHello::encode() const { return encodeRecord(*this); }
ServerHello ServerHello::decode(std::span<const std::uint8_t> record) { return decodeRecord<ServerHello>(record); }

Bytes ClientAuth::encode() const { return encodeRecord(*this); }
ClientAuth ClientAuth::decode(std::span<const std::uint8_t> record) { return decodeRecord<ClientAuth>(record); }

Bytes AuthResult::encode() const { return encodeRecord(*this); }
AuthResult AuthResult::decode(std::span<const std::uint8_t> record) { return decodeRecord<AuthResult>(record); }

bool AuthResult::supports(std::string_view feature) const {
  return features && std::find(features->begin(), features->end(), feature) != features->end();
}

bool AuthResult::supportsZoomRegions() const { return supports(HostFeature::zoomRegions); }
bool AuthResult::supportsPhoneDisplay() const { return supports(HostFeature::phoneDisplay); }
bool AuthResult::supportsApps() const { return supports(HostFeature::apps); }
bool AuthResult::supportsClipboard() const { return supports(HostFeature::clipboard); }
bool AuthResult::supportsFiles() const { return supports(HostFeature::files); }
bool AuthResult::supportsAudio() const { return supports(HostFeature::audio); }
bool AuthResult::supportsDisconnectActions() const { return supports(HostFeature::disconnectActions); }
bool AuthResult::supportsLiveDictation() const { return supports(HostFeature::liveDictation); }
bool AuthResult::supportsPinnedApps() const { return supports(HostFeature::pinnedApps); }
bool AuthResult::supportsSpaces() const { return supports(HostFeature::spaces); }

ClientHello JsonCoder<ClientHello>::read(const JsonReader& reader) {
  const JsonObjectReader object = reader.readObject();
  return ClientHello{
      .v = object.required<std::int64_t>("v"),
      .ephemeral = object.required<Bytes>("ephemeral"),
      .nonce = object.required<Bytes>("nonce"),
  };
}

void JsonCoder<ClientHello>::write(JsonWriter& writer, const ClientHello& hello) {
  writer.object([&] {
    writer.field("v", hello.v);
    writer.field("ephemeral", hello.ephemeral);
    writer.field("nonce", hello.nonce);
  });
}

ServerHello JsonCoder<ServerHello>::read(const JsonReader& reader) {
  const JsonObjectReader object = reader.readObject();
  return ServerHello{
      .v = object.required<std::int64_t>("v"),
      .ephemeral = object.required<Bytes>("ephemeral"),
      .hostKey = object.required<Bytes>("hostKey"),
      .signature = object.required<Bytes>("signature"),
  };
}

void JsonCoder<ServerHello>::write(JsonWriter& writer, const ServerHello& hello) {
  writer.object([&] {
    writer.field("v", hello.v);
    writer.field("ephemeral", hello.ephemeral);
    writer.field("hostKey", hello.hostKey);
    writer.field("signature", hello.signature);
  });
}

PairingProof JsonCoder<PairingProof>::read(const JsonReader& reader) {
  const JsonObjectReader object = reader.readObject();
  return PairingProof{
      .invitationID = object.required<std::string>("invitationID"),
      .mac = object.required<Bytes>("mac"),
  };
}

void JsonCoder<PairingProof>::write(JsonWriter& writer, const PairingProof& proof) {
  writer.object([&] {
    writer.field("invitationID", proof.invitationID);
    writer.field("mac", proof.mac);
  });
}

ClientAuth JsonCoder<ClientAuth>::read(const JsonReader& reader) {
  const JsonObjectReader object = reader.readObject();
  return ClientAuth{
      .deviceKey = object.required<Bytes>("deviceKey"),
      .deviceName = object.required<std::string>("deviceName"),
      .signature = object.required<Bytes>("signature"),
      .pairing = object.optional<PairingProof>("pairing"),
  };
}

void JsonCoder<ClientAuth>::write(JsonWriter& writer, const ClientAuth& auth) {
  writer.object([&] {
    writer.field("deviceKey", auth.deviceKey);
    writer.field("deviceName", auth.deviceName);
    writer.field("signature", auth.signature);
    writer.field("pairing", auth.pairing);
  });
}

AuthResult JsonCoder<AuthResult>::read(const JsonReader& reader) {
  const JsonObjectReader object = reader.readObject();
  AuthResult result;
  result.ok = object.required<bool>("ok");
  result.reason = object.optional<AuthFailure>("reason");
  result.hostName = object.required<std::string>("hostName");
  result.sessionID = object.required<std::uint64_t>("sessionID");
  result.features = object.optional<std::vector<std::string>>("features");
  return result;
}

void JsonCoder<AuthResult>::write(JsonWriter& writer, const AuthResult& result) {
  writer.object([&] {
    writer.field("ok", result.ok);
    writer.field("reason", result.reason);
    writer.field("hostName", result.hostName);
    writer.field("sessionID", result.sessionID);
    writer.field("features", result.features);
  });
}

}  // namespace zelvo
