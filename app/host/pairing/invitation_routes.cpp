#include "app/host/pairing/invitation_routes.h"

#include "core/protocol/zelvo_protocol.h"

#include <arpa/inet.h>

#include <algorithm>

namespace zelvo {
namespace {

bool isIPv4(const std::string& text) {
  in_addr parsed{};
  return ::inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

}  // namespace

std::vector<std::string> InvitationRoutes::usableAddresses(const std::vector<InterfaceAddress>& interfaces) {
  std::vector<std::string> result;
  for (const auto& interface : interfaces) {
    if (!interface.up || interface.loopback || !isIPv4(interface.address)) {
      continue;
    }
    if (interface.address.starts_with("169.254.")) {
      continue;
    }
    if (std::find(result.begin(), result.end(), interface.address) != result.end()) {
      continue;
    }
    result.push_back(interface.address);
  }
  return result;
}

std::vector<Route> InvitationRoutes::make(const std::string& hostName, const std::vector<InterfaceAddress>& interfaces,
                                          std::optional<std::uint16_t> listenerPort) {
  std::vector<Route> routes{Route::bonjour(hostName)};
  const auto port = listenerPort.value_or(ZelvoProtocol::defaultPort);
  for (auto& address : usableAddresses(interfaces)) {
    routes.push_back(Route::host(std::move(address), port));
  }
  return routes;
}

}  // namespace zelvo
