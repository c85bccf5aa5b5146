/*
 * Runs the adapter against the machine's real interfaces, first looking for the loopback entry and
 * then checking the form of each entry.
 */
#include "app/host/network/local_addresses_getifaddrs.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace zelvo {
namespace {

TEST(LocalAddressesGetifaddrsTest, ListsTheLoopbackInterfaceAsUpAndLoopback) {
  LocalAddressesGetifaddrs addresses;
  const auto list = addresses.ipv4();
  const auto loopback = std::find_if(list.begin(), list.end(),
                                     [](const InterfaceAddress& entry) { return entry.address == "127.0.0.1"; });
  // Must be an ASSERT, since the next lines dereference the iterator.
  ASSERT_NE(loopback, list.end());
  EXPECT_TRUE(loopback->loopback);
  EXPECT_TRUE(loopback->up);
  EXPECT_EQ(loopback->interfaceName, "lo");
}

TEST(LocalAddressesGetifaddrsTest, EveryEntryIsANumericIPv4AddressOfANamedInterface) {
  LocalAddressesGetifaddrs addresses;
  const auto list = addresses.ipv4();
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(list.empty());
  for (const auto& entry : list) {
    SCOPED_TRACE(entry.interfaceName + " " + entry.address);
    in_addr parsed{};
    // inet_pton returns 1 only for a valid dotted address, and if_nametoindex returns 0 for a name
    // the system doesn't know.
    EXPECT_EQ(::inet_pton(AF_INET, entry.address.c_str(), &parsed), 1);
    EXPECT_FALSE(entry.interfaceName.empty());
    EXPECT_NE(::if_nametoindex(entry.interfaceName.c_str()), 0u);
  }
}

}  // namespace
}  // namespace zelvo
