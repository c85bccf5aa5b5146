#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The link's fixed values, shared by the host and the client.
namespace zelvo::ZelvoProtocol {

// The only protocolVersion a host accepts in a clientHello.
inline constexpr int version = 1;

// DNS-SD service type of the LAN listener (domain "local.").
inline constexpr std::string_view bonjourType = "_zelvo._tcp";

inline constexpr std::uint16_t defaultPort = 47820;

// Scheme of the pairing URL.
inline constexpr std::string_view urlScheme = "zelvo";

// The deployment's relay servers: WebSocket base addresses ("wss://host", no
// port, path or trailing slash), default relay first, built once from the
// build's ZELVO_RELAY_BASES. The links take their relays from LinkSettings,
// which starts from this list.
const std::vector<std::string>& relayBases();
// The first entry of relayBases(), or an empty string when the list is empty.
std::string relayBase();

}  // namespace zelvo::ZelvoProtocol
