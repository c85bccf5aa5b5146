// readRouteSnapshot() over a NETLINK_ROUTE dump of the links and routes.
#include "app/host/network/netlink_socket.h"
#include "app/host/network/route_snapshot.h"

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <array>
#include <cstring>

namespace zelvo {

namespace {

// Takes index and flags from the fixed ifinfomsg and the name from the attributes behind it. The
// length test comes first, since a shorter message would be read past its end.
std::optional<RouteSnapshot::Link> parseLink(const nlmsghdr& header) {
  if (header.nlmsg_type != RTM_NEWLINK || header.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
    return std::nullopt;
  }
  const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&header));
  RouteSnapshot::Link link;
  link.index = info->ifi_index;
  link.up = (info->ifi_flags & IFF_UP) != 0 && (info->ifi_flags & IFF_RUNNING) != 0;
  link.loopback = (info->ifi_flags & IFF_LOOPBACK) != 0;
  int length = static_cast<int>(IFLA_PAYLOAD(&header));
  // RTA_NEXT also lowers `length`, and RTA_OK ends the walk once the rest cannot hold a whole
  // attribute.
  for (auto* attribute = IFLA_RTA(info); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
    if (attribute->rta_type == IFLA_IFNAME) {
      const auto* text = static_cast<const char*>(RTA_DATA(attribute));
      // The payload bound keeps the read inside the attribute even without a terminating zero.
      link.name.assign(text, strnlen(text, RTA_PAYLOAD(attribute)));
    }
  }
  return link;
}

std::optional<RouteSnapshot::DefaultRoute> parseDefaultRoute(const nlmsghdr& header) {
  if (header.nlmsg_type != RTM_NEWROUTE || header.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
    return std::nullopt;
  }
  const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&header));
  if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST || (route->rtm_flags & RTM_F_CLONED) != 0 ||
      (route->rtm_family != AF_INET && route->rtm_family != AF_INET6)) {
    return std::nullopt;
  }
  // rtm_table has only 8 bits, so RTA_TABLE, when present, replaces it; a table numbered 1000 fits
  // only there.
  std::uint32_t table = route->rtm_table;
  RouteSnapshot::DefaultRoute result;
  int length = static_cast<int>(RTM_PAYLOAD(&header));
  for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
    const auto payload = RTA_PAYLOAD(attribute);
    switch (attribute->rta_type) {
      case RTA_TABLE:
        if (payload >= sizeof(std::uint32_t)) std::memcpy(&table, RTA_DATA(attribute), sizeof table);
        break;
      case RTA_OIF:
        if (payload >= sizeof(int)) std::memcpy(&result.interfaceIndex, RTA_DATA(attribute), sizeof(int));
        break;
      case RTA_PRIORITY:
        if (payload >= sizeof(std::uint32_t)) std::memcpy(&result.priority, RTA_DATA(attribute), sizeof(std::uint32_t));
        break;
      case RTA_GATEWAY: {
        // An IPv4 address takes 4 bytes, an IPv6 one 16; a shorter payload leaves the gateway
        // unset.
        const std::size_t size = route->rtm_family == AF_INET ? 4 : 16;
        if (payload >= size) {
          std::array<char, INET6_ADDRSTRLEN> text{};
          if (inet_ntop(route->rtm_family, RTA_DATA(attribute), text.data(), text.size())) {
            result.gateway = std::string(text.data());
          }
        }
        break;
      }
      default:
        break;
    }
  }
  // Tested after the loop because an attribute may have changed the table. Index 0 means no
  // interface was given, so no link could be matched.
  if (table != RT_TABLE_MAIN || result.interfaceIndex == 0) {
    return std::nullopt;
  }
  return result;
}

}  // namespace

std::optional<RouteSnapshot> readRouteSnapshot() {
  // Joins no groups, so no notifications mix with the answers, and blocks, so dump() can wait for
  // them.
  auto socket = NetlinkSocket::open(0, false);
  if (!socket) {
    return std::nullopt;
  }
  RouteSnapshot snapshot;
  const bool linksRead = socket->dump(RTM_GETLINK, AF_UNSPEC, [&](const nlmsghdr& header) {
    if (auto link = parseLink(header)) snapshot.links.push_back(std::move(*link));
  });
  if (!linksRead) {
    return std::nullopt;
  }
  // IPv4 goes first, so its routes stay ahead of IPv6 ones of equal metric in pathOf().
  for (const std::uint8_t family : {AF_INET, AF_INET6}) {
    const bool routesRead = socket->dump(RTM_GETROUTE, family, [&](const nlmsghdr& header) {
      if (auto route = parseDefaultRoute(header)) snapshot.defaultRoutes.push_back(std::move(*route));
    });
    // A kernel without IPv6 refuses that dump; IPv4 alone still counts.
    if (!routesRead && family == AF_INET) {
      return std::nullopt;
    }
  }
  return snapshot;
}

}  // namespace zelvo
