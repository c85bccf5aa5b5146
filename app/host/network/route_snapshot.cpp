/*
 * Reduces a snapshot to a path: keeps the default routes over usable links, sorts them by metric,
 * then collects names and gateways.
 */
#include "app/host/network/route_snapshot.h"

#include <algorithm>

namespace zelvo {

NetworkPath pathOf(const RouteSnapshot& snapshot) {
  auto usableLink = [&](int index) -> const RouteSnapshot::Link* {
    for (const auto& link : snapshot.links) {
      if (link.index == index) {
        return link.up && !link.loopback ? &link : nullptr;
      }
    }
    return nullptr;
  };

  std::vector<RouteSnapshot::DefaultRoute> routes;
  for (const auto& route : snapshot.defaultRoutes) {
    if (usableLink(route.interfaceIndex)) {
      routes.push_back(route);
    }
  }
  std::stable_sort(routes.begin(), routes.end(), [](const auto& a, const auto& b) { return a.priority < b.priority; });

  NetworkPath path;
  path.satisfied = !routes.empty();
  // Metric 600 on wlan0 and 100 twice on eth0 give the interfaces eth0, wlan0, but three gateways
  // if each route has one.
  for (const auto& route : routes) {
    // Not null: the filter above kept only routes whose link was found.
    const std::string& name = usableLink(route.interfaceIndex)->name;
    if (std::find(path.interfaces.begin(), path.interfaces.end(), name) == path.interfaces.end()) {
      path.interfaces.push_back(name);
    }
    if (route.gateway) {
      path.gateways.push_back(*route.gateway);
    }
  }
  return path;
}

}  // namespace zelvo
