#pragma once

#include <string_view>

namespace zelvo {

// Fixed context labels shared by both ends of the link. Changing any of them
// breaks every existing peer.

// Prefixed to the transcript hash in the host's handshake signature.
inline constexpr std::string_view kHostContextLabel = "zelvo-host-v1";
// Prefixed to the transcript hash in the client's handshake signature.
inline constexpr std::string_view kClientContextLabel = "zelvo-client-v1";
// HKDF info of the key for records from the client to the host.
inline constexpr std::string_view kClientToHostKeyLabel = "zelvo-c2h";
// HKDF info of the key for records from the host to the client.
inline constexpr std::string_view kHostToClientKeyLabel = "zelvo-h2c";
// Prefixed to a relay's challenge in the host's relay authentication.
inline constexpr std::string_view kRelayAuthLabel = "zelvo-relayauth";

static_assert(kHostContextLabel.size() == 13);
static_assert(kClientContextLabel.size() == 15);
static_assert(kClientToHostKeyLabel.size() == 9);
static_assert(kHostToClientKeyLabel.size() == 9);
static_assert(kRelayAuthLabel.size() == 15);
static_assert(kHostContextLabel != kClientContextLabel);
static_assert(kClientToHostKeyLabel != kHostToClientKeyLabel);

}  // namespace zelvo
