/*
 * Walks the system's interface list once and copies its IPv4 entries out with their flags, so an
 * interface with two addresses appears twice.
 */
#include "app/host/network/local_addresses_getifaddrs.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <memory>

namespace zelvo {
namespace {

struct FreeInterfaces {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

}  // namespace

std::vector<InterfaceAddress> LocalAddressesGetifaddrs::ipv4() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) {
    return {};
  }
  // Owns the list, so every way out below frees it; names and addresses are copied into strings
  // before that.
  const std::unique_ptr<ifaddrs, FreeInterfaces> list(raw);
  std::vector<InterfaceAddress> result;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    // An entry without an address has a null ifa_addr, so that test must come before the family is
    // read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
      continue;
    }
    std::array<char, NI_MAXHOST> host{};
    if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host.data(), host.size(), nullptr, 0, NI_NUMERICHOST) !=
        0) {
      continue;
    }
    result.push_back(InterfaceAddress{entry->ifa_name != nullptr ? entry->ifa_name : "", host.data(),
                                      (entry->ifa_flags & IFF_UP) != 0, (entry->ifa_flags & IFF_LOOPBACK) != 0});
  }
  return result;
}

}  // namespace zelvo
