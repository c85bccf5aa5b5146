/*
 * Turns the relay's JSON text into typed messages and builds the two parts of the host's reply:
 * the bytes to sign, then the JSON that carries the signature. Input that does not fit gives no
 * message instead of an exception, so the caller can skip it.
 */
#include "core/link/relay_control_text.h"

#include "core/link/labels.h"
#include "core/protocol/base64.h"
#include "core/protocol/bytes.h"
#include "core/protocol/json_document.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <exception>
#include <string>

namespace zelvo {

std::optional<RelayControlText::Message> RelayControlText::parse(std::string_view text) {
  // Declared outside the try block because the object pointer and the lookups below refer into it.
  std::optional<JsonDocument> document;
  try {
    document.emplace(JsonDocument::parse(text));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto* object = document->root().value().if_object();
  if (!object) {
    return std::nullopt;
  }
  // One member of another type rejects the whole message, even under an unused key:
  // {"t":"ok","v":1} is ignored. The lookup below relies on this when it takes each value as a
  // string.
  for (const auto& member : *object) {
    if (!member.value().is_string()) {
      return std::nullopt;
    }
  }
  auto member = [object](std::string_view key) -> std::optional<std::string> {
    if (const auto* value = object->if_contains(key)) {
      return std::string(value->get_string());
    }
    return std::nullopt;
  };
  auto kind = member("t");
  if (!kind) {
    return std::nullopt;
  }
  if (*kind == "challenge") {
    if (auto nonce = member("n")) {
      return Challenge{std::move(*nonce)};
    }
    return std::nullopt;
  }
  if (*kind == "ok") {
    return Accepted{};
  }
  if (*kind == "incoming") {
    // Missing parts are passed on as empty optionals; the caller decides.
    return Incoming{member("sid"), member("tok")};
  }
  return std::nullopt;
}

Bytes RelayControlText::signedChallenge(std::string_view fingerprint, std::string_view nonce) {
  std::string message;
  message.reserve(kRelayAuthLabel.size() + fingerprint.size() + 1 + nonce.size());
  message.append(kRelayAuthLabel).append(fingerprint).append(1, ':').append(nonce);
  return bytesFrom(message);
}

std::string RelayControlText::answer(const Ed25519PublicKey& publicKey, const Ed25519Signature& signature) {
  boost::json::object object;
  object["t"] = "auth";
  object["pk"] = base64URLEncode(publicKey);
  object["sig"] = base64URLEncode(signature);
  return boost::json::serialize(object);
}

}  // namespace zelvo
