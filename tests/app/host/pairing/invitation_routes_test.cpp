/*
 * Checks how a list of network interfaces becomes the routes of an invitation. usableAddresses()
 * filters the list and keeps its order; make() puts a Bonjour route first and then adds a host
 * route for each usable address, all with the same port.
 */
#include "app/host/pairing/invitation_routes.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

using Interface = InterfaceAddress;

// In the interface entries, the first flag is false for an interface that is down and the second
// is true for loopback. The expected list is compared in order, so a reordering fails as well.
struct AddressCase {
  const char* name;
  std::vector<Interface> interfaces;
  std::vector<std::string> usable;
};

TEST(InvitationRoutesTest, UsableAddresses) {
  const AddressCase cases[] = {
      {"none", {}, {}},
      {"Wi-Fi and Ethernet in the system's order",
       {{"wlan0", "192.168.1.20", true, false}, {"eth0", "10.0.0.5", true, false}},
       {"192.168.1.20", "10.0.0.5"}},
      {"loopback", {{"lo", "127.0.0.1", true, true}}, {}},
      {"down", {{"eth1", "10.0.0.9", false, false}}, {}},
      {"link-local", {{"eth0", "169.254.10.3", true, false}}, {}},
      {"169.25 is not link-local", {{"eth0", "169.25.1.1", true, false}}, {"169.25.1.1"}},
      {"IPv6", {{"eth0", "fe80::1", true, false}, {"eth0", "2001:db8::5", true, false}}, {}},
      {"not an address", {{"eth0", "", true, false}, {"eth0", "host.example", true, false}}, {}},
      {"the same address twice",
       {{"eth0", "10.0.0.5", true, false}, {"br0", "10.0.0.5", true, false}, {"wlan0", "10.0.0.6", true, false}},
       {"10.0.0.5", "10.0.0.6"}},
      {"mixed",
       {{"lo", "127.0.0.1", true, true},
        {"eth0", "169.254.1.1", true, false},
        {"eth1", "172.16.0.2", true, false},
        {"eth2", "172.16.0.3", false, false},
        {"eth3", "::1", true, true}},
       {"172.16.0.2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InvitationRoutes::usableAddresses(c.interfaces), c.usable);
  }
}

TEST(InvitationRoutesTest, BonjourFirstThenHostsWithTheListenersPort) {
  const std::vector<Interface> interfaces{{"wlan0", "192.168.1.20", true, false}, {"eth0", "10.0.0.5", true, false}};
  EXPECT_EQ(
      InvitationRoutes::make("Desk", interfaces, std::uint16_t{50123}),
      (std::vector<Route>{Route::bonjour("Desk"), Route::host("192.168.1.20", 50123), Route::host("10.0.0.5", 50123)}));
}

TEST(InvitationRoutesTest, WithoutAListenerPortTheDefaultPort) {
  const std::vector<Interface> interfaces{{"eth0", "10.0.0.5", true, false}};
  // Without a port from the listener, the host route must carry 47820.
  EXPECT_EQ(InvitationRoutes::make("Desk", interfaces, std::nullopt),
            (std::vector<Route>{Route::bonjour("Desk"), Route::host("10.0.0.5", 47820)}));
}

TEST(InvitationRoutesTest, NoUsableAddressLeavesTheBonjourRouteAlone) {
  const std::vector<Interface> interfaces{{"lo", "127.0.0.1", true, true}};
  const auto routes = InvitationRoutes::make("Desk", interfaces, std::uint16_t{47820});
  EXPECT_EQ(routes, std::vector<Route>{Route::bonjour("Desk")});
  // Having no host address must not bring in a relay route instead.
  for (const auto& route : routes) {
    EXPECT_FALSE(route.isRelay());
  }
}

}  // namespace
}  // namespace zelvo
