#pragma once

#include "app/host/network/local_addresses.h"

namespace zelvo {

// The IPv4 addresses of getifaddrs(3), formatted numerically; an address
// that cannot be formatted is left out. Any thread.
class LocalAddressesGetifaddrs final : public LocalAddresses {
public:
  std::vector<InterfaceAddress> ipv4() override;
};

}  // namespace zelvo
