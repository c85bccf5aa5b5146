#pragma once

#include "app/host/network/network_path.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

// The kernel's links and default routes at one moment, as read from
// NETLINK_ROUTE. A plain value; pathOf() turns it into a NetworkPath.
struct RouteSnapshot {
  struct Link {
    int index = 0;
    std::string name;
    bool up = false;  // administratively up and running
    bool loopback = false;
    friend bool operator==(const Link&, const Link&) = default;
  };
  // A default route of the main table (IPv4 or IPv6).
  struct DefaultRoute {
    int interfaceIndex = 0;
    std::optional<std::string> gateway;  // numeric text; none for a device route
    std::uint32_t priority = 0;          // the metric: lower is preferred
    friend bool operator==(const DefaultRoute&, const DefaultRoute&) = default;
  };

  std::vector<Link> links;
  std::vector<DefaultRoute> defaultRoutes;  // in the kernel's order
};

// Satisfied when a default route leaves through a link that is up and not
// loopback. Interfaces: the distinct links of those routes, in the order of
// their best route (lowest metric; the kernel's order breaks ties);
// gateways: those routes' gateways in the same order.
NetworkPath pathOf(const RouteSnapshot& snapshot);

// Reads the current links and default routes; nothing when the kernel
// cannot be asked. Blocking; runs on the caller's thread.
std::optional<RouteSnapshot> readRouteSnapshot();

}  // namespace zelvo
