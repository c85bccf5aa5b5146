/*
 * These tests run a TestHost that advertises itself as a service and check that it can be found by
 * name. A name is either looked up directly with resolve(), which retries until its limit, or
 * given to a TestClient as a bonjour route. Outcomes are read from the event logs, because the
 * links work on their own queues. The last test stops the daemon that the other tests rely on and
 * starts it again, so it has to get through its restart step before others can resolve names.
 */
#include "tests/e2e/link_peers.h"

#include "app/link/net/avahi_resolver.h"
#include "app/link/net/service_discovery_avahi.h"
#include "core/link/crypto/random.h"
#include "core/protocol/base64.h"
#include "core/protocol/zelvo_protocol.h"
#include "tests/core/link/net/log_capture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

namespace zelvo {
namespace {

using namespace std::chrono_literals;

// Hosts advertise, and clients resolve, through the avahi-daemon.
LinkSettings discoverySettings() {
  auto settings = testSettings();
  // Each call makes its own discovery object, so a host and a client in one test share nothing but
  // the daemon.
  settings.discovery = std::make_shared<ServiceDiscoveryAvahi>();
  return settings;
}

// The avahi-daemon of the test script runs on a private system bus, limited
// to lo. Without it these tests fail: they are not skipped.
class LinkDiscoveryTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running.
    ASSERT_NE(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), nullptr)
        << "start scripts/services.d/10-system-bus-avahi.sh (scripts/test does)";
  }

  // Six random bytes become eight base64 characters, so a name does not match a service that
  // another test or run has advertised.
  static std::string uniqueName(const std::string& stem) { return stem + " " + base64URLEncode(randomBytes(6)); }

  // Resolves the service, retrying while the daemon has not yet announced it.
  static std::optional<AvahiResolver::Result> resolve(const std::string& name, std::chrono::seconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      // A promise can be set only once, so each try has its own. The callback shares ownership, so
      // the promise outlives a try that was given up.
      auto promise = std::make_shared<std::promise<std::optional<AvahiResolver::Result>>>();
      auto future = promise->get_future();
      auto resolver = AvahiResolver::resolve(name, std::string(ZelvoProtocol::bonjourType), "local",
                                             [promise](std::optional<AvahiResolver::Result> result, std::string) {
                                               promise->set_value(std::move(result));
                                             });
      // The deadline is checked only between tries: with the 30 s default, a try begun at 29 s may
      // still wait until 39 s.
      if (future.wait_for(10s) == std::future_status::ready) {
        auto result = future.get();
        resolver->cancel();
        // An empty result is a failed try, not an answer, and leads to another round.
        if (result) {
          return result;
        }
      } else {
        resolver->cancel();
      }
      std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
  }
};

TEST_F(LinkDiscoveryTest, AdvertisedHostIsResolvedAndReachedOnLoopback) {
  auto name = uniqueName("Zelvo Desk");
  TestHost host(discoverySettings(), name);
  auto port = host.listen(0, true);
  auto resolved = resolve(name);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->port, port);
  EXPECT_TRUE(resolved->address == "127.0.0.1" || resolved->address == "::1") << resolved->address;

  auto key = Ed25519PrivateKey::generate();
  host.trustDevice(key, "Phone");
  // The client is given the name but no port, so a session proves that the route was resolved.
  TestClient client(Route::bonjour(name), clientConfig(key, host.fingerprint()), discoverySettings());
  client.start();
  EXPECT_TRUE(client.log.waitFor("established:1"));
}

TEST_F(LinkDiscoveryTest, UnknownServiceEndsAsUnreachable) {
  TestClient client(Route::bonjour(uniqueName("Nobody")), clientConfig(Ed25519PrivateKey::generate(), "F"),
                    discoverySettings());
  client.start();
  // The first event has to be the close, so a session established beforehand would fail this. Only
  // the start of the text is compared, as the detail in the brackets may vary.
  EXPECT_TRUE(client.log.waitUntil(
      [](const auto& events) { return !events.empty() && events.front().rfind("closed:hostUnreachable(", 0) == 0; }));
}

TEST_F(LinkDiscoveryTest, HostsCarryOnWithoutTheDaemonAndAdvertiseWhenItReturns) {
  const char* runtime = std::getenv("ZELVO_TEST_RUNTIME");
  ASSERT_NE(runtime, nullptr) << "run under scripts/test";
  const std::string pidFile = std::string(runtime) + "/system-bus/avahi.pid";

  auto firstName = uniqueName("Zelvo Before");
  TestHost first(discoverySettings(), firstName);
  first.listen(0, true);
  ASSERT_TRUE(resolve(firstName));

  // The daemon goes away.
  pid_t daemon = 0;
  std::ifstream(pidFile) >> daemon;
  // This must come before the kill: a pid of 0, left by a missing or unreadable file, would signal
  // the test's own process group.
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(::kill(daemon, SIGTERM), 0);
  // Signal 0 delivers nothing and only asks whether the process exists. The loop waits at most 200
  // times 25 ms, which is 5 s.
  for (int i = 0; i < 200 && ::kill(daemon, 0) == 0; ++i) {
    std::this_thread::sleep_for(25ms);
  }

  // A host started meanwhile logs and carries on: it listens and admits.
  LogCapture log;
  auto secondName = uniqueName("Zelvo During");
  TestHost second(discoverySettings(), secondName);
  auto port = second.listen(0, true);
  bool logged = false;
  // The assignment inside the condition keeps the last answer for the check below; the wait is at
  // most 20 s.
  for (int i = 0; i < 2000 && !(logged = log.contains("DNS-SD daemon not running")); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(logged);
  auto key = Ed25519PrivateKey::generate();
  second.trustDevice(key, "Phone");
  // With the daemon gone no name can be resolved, so this client uses the address and port
  // directly.
  TestClient client(Route::host("127.0.0.1", port), clientConfig(key, second.fingerprint()));
  client.start();
  EXPECT_TRUE(client.log.waitFor("established:1"));

  // The daemon returns: both hosts are advertised again.
  const std::string script = std::string(ZELVO_SOURCE_DIR) + "/scripts/services.d/10-system-bus-avahi.sh";
  ASSERT_EQ(std::system(("bash '" + script + "' start >/dev/null").c_str()), 0);
  // The second host has had no daemon to advertise through until now, while the first lost its
  // advertisement with the old one.
  EXPECT_TRUE(resolve(secondName));
  EXPECT_TRUE(resolve(firstName));
}

}  // namespace
}  // namespace zelvo
