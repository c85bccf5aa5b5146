#pragma once

#include <string>
#include <vector>

namespace zelvo {

// One address of one network interface, as the system lists it.
struct InterfaceAddress {
  std::string interfaceName;
  std::string address;  // numeric text, for example "192.168.1.20"
  bool up = false;
  bool loopback = false;

  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

// This computer's interface addresses. Unfiltered beyond the address family:
// which of them may be offered to a client is the caller's rule. Main thread.
class LocalAddresses {
public:
  LocalAddresses() = default;
  LocalAddresses(const LocalAddresses&) = delete;
  LocalAddresses& operator=(const LocalAddresses&) = delete;
  virtual ~LocalAddresses() = default;

  // Every IPv4 address, in the system's order; empty when the list cannot
  // be had.
  virtual std::vector<InterfaceAddress> ipv4() = 0;
};

}  // namespace zelvo
