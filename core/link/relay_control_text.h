#pragma once

#include "core/link/crypto/ed25519.h"
#include "core/protocol/bytes.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zelvo {

// The text messages of a relay's control connection: JSON objects whose
// members are all strings, told apart by "t". Pure; any thread.
struct RelayControlText {
  struct Challenge {
    std::string nonce;
    bool operator==(const Challenge&) const = default;
  };
  struct Accepted {
    bool operator==(const Accepted&) const = default;
  };
  // An announced client; either part may be missing (then no pipe is made).
  struct Incoming {
    std::optional<std::string> sid;
    std::optional<std::string> tok;
    bool operator==(const Incoming&) const = default;
  };
  using Message = std::variant<Challenge, Accepted, Incoming>;

  // The message, or nothing for anything to ignore: not a JSON object, a
  // member that is not a string, a missing or unknown "t", a challenge
  // without "n".
  static std::optional<Message> parse(std::string_view text);

  // The bytes the host signs to answer a challenge: the relay label, the
  // host's fingerprint, ":" and the nonce.
  static Bytes signedChallenge(std::string_view fingerprint, std::string_view nonce);

  // {"t":"auth","pk":<base64url>,"sig":<base64url>}
  static std::string answer(const Ed25519PublicKey& publicKey, const Ed25519Signature& signature);
};

}  // namespace zelvo
