#pragma once

#include "app/host/network/local_addresses.h"
#include "core/link/route.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

// The routes an invitation offers: the DNS-SD service named after the host
// first, then one host route per usable local IPv4 address (up, not
// loopback, not link-local 169.254.x.y, each address once, in the system's
// order) with the listener's port, or the default port while the listener
// has none. Never a relay route. Plain functions; main thread.
struct InvitationRoutes {
  // The addresses worth offering, in order.
  static std::vector<std::string> usableAddresses(const std::vector<InterfaceAddress>& interfaces);

  static std::vector<Route> make(const std::string& hostName, const std::vector<InterfaceAddress>& interfaces,
                                 std::optional<std::uint16_t> listenerPort);
};

}  // namespace zelvo
