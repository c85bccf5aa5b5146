/*
 * Table tests for the rules that turn a routing snapshot into a decision to reconnect. pathOf
 * reduces links and routes to a path, networkSignature turns a path into a comparable string, and
 * NetworkChange compares each string with the last one. Each stage is tested alone with literal
 * input, so no real network is needed.
 */
#include "app/host/network/network_change.h"
#include "app/host/network/network_path.h"
#include "app/host/network/route_snapshot.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelvo {
namespace {

struct SignatureCase {
  const char* name;
  NetworkPath path;
  // Empty when the path is unsatisfied, even if it still lists interfaces and gateways.
  std::optional<std::string> signature;
};

TEST(NetworkSignature, Table) {
  // Order is part of the signature: swapping eth0 and wlan0 along with their gateways gives a
  // different string. A path without gateways still has a signature, ending in empty brackets.
  const std::vector<SignatureCase> cases = {
      {"unsatisfied", {false, {"eth0"}, {"10.0.0.1"}}, std::nullopt},
      {"one interface and gateway", {true, {"eth0"}, {"192.168.1.1"}}, "eth0|[192.168.1.1]"},
      {"two of each in order",
       {true, {"eth0", "wlan0"}, {"192.168.1.1", "fe80::1"}},
       "eth0,wlan0|[192.168.1.1, fe80::1]"},
      {"order matters", {true, {"wlan0", "eth0"}, {"fe80::1", "192.168.1.1"}}, "wlan0,eth0|[fe80::1, 192.168.1.1]"},
      {"no gateway", {true, {"ppp0"}, {}}, "ppp0|[]"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(networkSignature(test.path), test.signature) << test.name;
  }
}

TEST(NetworkChange, FirstIsRecordedThenOnlyDifferencesReconnect) {
  struct Step {
    const char* signature;
    bool reconnect;
  };
  const std::vector<Step> steps = {
      {"eth0|[10.0.0.1]", false},                               // first: recorded only
      {"eth0|[10.0.0.1]", false},                               // equal
      {"eth0|[10.0.0.254]", true},                              // another gateway
      {"eth0|[10.0.0.254]", false}, {"eth0|[10.0.0.1]", true},  // switching back is a change too
  };
  // One object is kept across the steps, as each result depends on the signature observed before
  // it.
  NetworkChange change;
  EXPECT_FALSE(change.last().has_value());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(change.observe(steps[i].signature), steps[i].reconnect) << "step " << i;
    // The latest signature is stored whether or not it asked for a reconnect.
    EXPECT_EQ(change.last(), std::optional<std::string>(steps[i].signature)) << "step " << i;
  }
}

struct PathCase {
  const char* name;
  RouteSnapshot snapshot;
  NetworkPath path;
};

TEST(RouteSnapshotPath, Table) {
  // The leading number is the index that routes refer to; the two flags are up, then loopback.
  const RouteSnapshot::Link lo{1, "lo", true, true};
  const RouteSnapshot::Link eth{2, "eth0", true, false};
  const RouteSnapshot::Link wlan{3, "wlan0", true, false};
  const RouteSnapshot::Link down{4, "eth1", false, false};
  // Routes are ordered by metric, so 100 through wlan0 comes before 600 through eth0. Two routes
  // through link 2 name eth0 once but keep both gateways. A route to index 9, which matches no
  // link, is dropped, and with no usable route left the path is unsatisfied.
  const std::vector<PathCase> cases = {
      {"no routes", {{lo, eth}, {}}, {false, {}, {}}},
      {"one default route", {{lo, eth}, {{2, "10.0.0.1", 100}}}, {true, {"eth0"}, {"10.0.0.1"}}},
      {"lower metric first",
       {{eth, wlan}, {{2, "10.0.0.1", 600}, {3, "192.168.0.1", 100}}},
       {true, {"wlan0", "eth0"}, {"192.168.0.1", "10.0.0.1"}}},
      {"equal metrics keep the kernel's order",
       {{eth, wlan}, {{3, "192.168.0.1", 0}, {2, "10.0.0.1", 0}}},
       {true, {"wlan0", "eth0"}, {"192.168.0.1", "10.0.0.1"}}},
      {"IPv4 and IPv6 through one link",
       {{eth}, {{2, "10.0.0.1", 100}, {2, "fe80::1", 100}}},
       {true, {"eth0"}, {"10.0.0.1", "fe80::1"}}},
      {"a link that is down does not count", {{eth, down}, {{4, "10.1.0.1", 0}}}, {false, {}, {}}},
      {"loopback does not count", {{lo}, {{1, "127.0.0.1", 0}}}, {false, {}, {}}},
      {"unknown link does not count", {{eth}, {{9, "10.0.0.1", 0}}}, {false, {}, {}}},
      {"device route without gateway", {{eth}, {{2, std::nullopt, 0}}}, {true, {"eth0"}, {}}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(pathOf(test.snapshot), test.path) << test.name;
  }
}

}  // namespace
}  // namespace zelvo
