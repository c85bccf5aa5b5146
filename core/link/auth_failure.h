#pragma once

#include "core/protocol/vocabulary.h"

#include <optional>
#include <span>
#include <string_view>

namespace zelvo {

// Why the host refused a client; sent in the host's AuthResult. The raw
// value (and JSON form) of each case is its name.
enum class AuthFailure {
  unknownDevice,      // no pairing proof, and the key is not trusted
  invitationInvalid,  // no pending invitation, another invitation, or a wrong proof
  invitationExpired,  // the pending invitation has expired
  invitationUsed,     // the pending invitation is reserved by another attempt
  pairingDeclined,    // the user declined, or did not answer in time
  busy,               // another approval is pending, or the server is gone
  badSignature,       // the client's transcript signature does not verify
};

std::string_view toString(AuthFailure value);

template <>
std::optional<AuthFailure> fromString<AuthFailure>(std::string_view text);

template <>
std::span<const AuthFailure> allCases<AuthFailure>();

template <>
inline constexpr bool isRawStringEnum<AuthFailure> = true;

}  // namespace zelvo
