#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zelvo {

// What the network offers for reaching the relays: whether a default route
// exists on a working interface, the interfaces that carry one (most
// preferred first) and their gateways in the same order. A plain value.
struct NetworkPath {
  bool satisfied = false;
  std::vector<std::string> interfaces;
  std::vector<std::string> gateways;

  friend bool operator==(const NetworkPath&, const NetworkPath&) = default;
};

// "eth0,wlan0|[192.168.1.1, fe80::1]": the interface names joined with ",",
// "|", then the gateways in brackets. The same path always gives the same
// text and different paths different text. Nothing for an unsatisfied path,
// which never counts as a change.
std::optional<std::string> networkSignature(const NetworkPath& path);

}  // namespace zelvo
