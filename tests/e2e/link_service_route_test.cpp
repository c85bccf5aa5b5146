// The host server and the client link reach DNS-SD only through the
// ServiceDiscovery in their settings; here a fake stands in for the daemon.
#include "tests/e2e/link_peers.h"

#include "core/protocol/zelvo_protocol.h"
#include "tests/core/link/net/log_capture.h"
#include "tests/support/fake_service_discovery.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

// The pointer is shared, so the test keeps its own hold on the fake and can read what a host or
// client did with it.
LinkSettings settingsWith(const std::shared_ptr<FakeServiceDiscovery>& discovery) {
  auto settings = testSettings();
  settings.discovery = discovery;
  return settings;
}

// Tests the first event by its prefix and leaves the detail in the parentheses open. An empty log
// counts as not yet ended, so waitUntil can call this before anything has happened.
bool endedUnreachable(const std::vector<std::string>& events) {
  return !events.empty() && events.front().rfind("closed:hostUnreachable(", 0) == 0;
}

TEST(LinkServiceRouteTest, HostIsAdvertisedThroughItsDiscoveryAndReachedByName) {
  auto discovery = std::make_shared<FakeServiceDiscovery>();
  TestHost host(settingsWith(discovery), "Zelvo Desk");
  // Port 0 leaves the choice to the system, so the advertised port is compared with the one
  // listen() returned.
  const auto port = host.listen(0, true);
  // Started on the host's queue after start() returns.
  host.queue->sync([] {});
  auto advertised = discovery->advertised();
  ASSERT_EQ(advertised.size(), 1u);
  EXPECT_EQ(advertised[0].name, "Zelvo Desk");
  EXPECT_EQ(advertised[0].type, std::string(ZelvoProtocol::bonjourType));
  EXPECT_EQ(advertised[0].port, port);
  EXPECT_TRUE(advertised[0].started);

  auto key = Ed25519PrivateKey::generate();
  host.trustDevice(key, "Phone");
  TestClient client(Route::bonjour("Zelvo Desk"), clientConfig(key, host.fingerprint()), settingsWith(discovery));
  client.start();
  EXPECT_TRUE(client.log.waitFor("established:1"));
  EXPECT_EQ(discovery->resolutions(), 1);

  host.server->stop(CloseReason::hostStopped);
  // An empty task run through the queue waits for what was posted before it, so the flag is read
  // after that work.
  host.queue->sync([] {});
  EXPECT_TRUE(discovery->advertised()[0].stopped);
}

TEST(LinkServiceRouteTest, WithoutAdvertisingNothingIsPublished) {
  auto discovery = std::make_shared<FakeServiceDiscovery>();
  TestHost host(settingsWith(discovery));
  host.listen(0, false);
  // Advertising begins on the queue after listen() has returned, so an empty list means something
  // only once the queue has been drained.
  host.queue->sync([] {});
  EXPECT_TRUE(discovery->advertised().empty());
}

TEST(LinkServiceRouteTest, UnknownServiceEndsAsUnreachable) {
  auto discovery = std::make_shared<FakeServiceDiscovery>();
  // "F" matches no host, which does not matter: the name does not resolve, so there is no host key
  // to compare.
  TestClient client(Route::bonjour("Nobody"), clientConfig(Ed25519PrivateKey::generate(), "F"),
                    settingsWith(discovery));
  client.start();
  EXPECT_TRUE(client.log.waitUntil(endedUnreachable));
  EXPECT_EQ(discovery->resolutions(), 1);
}

TEST(LinkServiceRouteTest, WithoutDiscoveryTheHostListensAndServiceRoutesAreUnreachable) {
  // Declared before the host so that the capture is in place when listen() writes its line.
  LogCapture log;
  TestHost host;
  const auto port = host.listen(0, true);
  EXPECT_NE(port, 0);
  EXPECT_TRUE(log.contains("no DNS-SD on this system; the listener is not advertised"));

  TestClient client(Route::bonjour("Desk"), clientConfig(Ed25519PrivateKey::generate(), "F"));
  client.start();
  EXPECT_TRUE(client.log.waitUntil(endedUnreachable));
}

}  // namespace
}  // namespace zelvo
