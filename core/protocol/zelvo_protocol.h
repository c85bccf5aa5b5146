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

// The relay servers' WebSocket base addresses ("wss://host", no port, path or
// trailing slash), default relay first. Built once from the deployment's
// ZELVO_RELAY_BASES. Change them only before any link or relay agent starts:
// the components read them when they start and never again.
std::vector<std::string> relayBases();
void setRelayBases(std::vector<std::string> bases);

// The first entry of relayBases(), or an empty string when the list is empty.
std::string relayBase();
// Replaces relayBases() by the one-entry list {base}.
void setRelayBase(std::string base);

}  // namespace zelvo::ZelvoProtocol
