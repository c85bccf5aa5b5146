/*
 * These tests connect clients to a host through local relays instead of directly. The host joins
 * the relays with startRelay(), and a client can reach it only after that, so tests that expect a
 * session wait for "relay:online" before they start the client. Host and client usually share one
 * settings object, which gives both the same relay list. The remaining tests cover relays that
 * drop the host, fall silent, do not know it or cannot be reached.
 */
#include "tests/e2e/link_peers.h"

#include "core/protocol/control_message.h"
#include "tests/support/local_relay.h"

#include <gtest/gtest.h>

#include <thread>

namespace zelvo {
namespace {

using namespace std::chrono_literals;

// Searching backwards from position 0 can match only at the start, so "start:1" has the prefix
// "start:" but "end:1:none" does not.
bool hasPrefix(const std::vector<std::string>& events, const std::string& prefix) {
  return std::any_of(events.begin(), events.end(),
                     [&](const std::string& event) { return event.rfind(prefix, 0) == 0; });
}

TEST(LinkRelayTest, RelayedSessionRacesTwoRelaysAndTheLoserStaysSilent) {
  LocalRelay first;
  LocalRelay second;
  const auto settings = testSettings({first.base(), second.base()});
  TestHost host(settings);
  host.server->startRelay();
  ASSERT_TRUE(host.log.waitFor("relay:online"));
  // The host reports online as soon as one relay is, so each relay is asked itself. Otherwise the
  // client could start while only one of them knows the host.
  ASSERT_TRUE(first.waitFor([&](const auto&) { return first.isHostOnline(host.fingerprint()); }));
  ASSERT_TRUE(second.waitFor([&](const auto&) { return second.isHostOnline(host.fingerprint()); }));

  auto key = Ed25519PrivateKey::generate();
  host.trustDevice(key, "Phone");
  TestClient client(Route::relay(host.fingerprint()), clientConfig(key, host.fingerprint()), settings);
  client.start();
  ASSERT_TRUE(client.log.waitUntil([](const auto& events) { return hasPrefix(events, "established:"); }));
  // TestHost only logs a ping and sends no pong, which is why the client's log should still hold a
  // single event below.
  client.link->send(WireMessage(ControlMessage(ControlMessage::Ping{3})));
  ASSERT_TRUE(host.log.waitUntil(
      [](const auto& events) { return hasPrefix(events, "message:") && hasPrefix(events, "start:"); }));
  // Both relays announced the client and the host opened both pipes; the
  // losing socket was dropped without a report.
  EXPECT_TRUE(first.waitFor([](const auto& stats) { return stats.clientSockets == 1; }));
  EXPECT_TRUE(second.waitFor([](const auto& stats) { return stats.clientSockets == 1; }));
  // An event that must not come cannot be waited for, so a late report from the losing socket gets
  // 100 ms to show up.
  std::this_thread::sleep_for(100ms);
  auto events = client.log.events();
  EXPECT_EQ(events.size(), 1u) << events.back();
  EXPECT_FALSE(hasPrefix(events, "closed:"));
  // Exactly one session on the host, and it lives.
  auto hostEvents = host.log.events();
  EXPECT_EQ(std::count_if(hostEvents.begin(), hostEvents.end(),
                          [](const std::string& event) { return event.rfind("start:", 0) == 0; }),
            1);
}

TEST(LinkRelayTest, RelayedSessionOverTls) {
  auto certificate = TestCertificate::generate();
  LocalRelay relay(certificate);
  auto settings = testSettings({relay.base()});
  // Host and client are both built from these settings, so both receive the authority of the
  // certificate generated above.
  settings.extraCertificateAuthorities = certificate.authorityPem;
  TestHost host(settings);
  host.server->startRelay();
  ASSERT_TRUE(host.log.waitFor("relay:online"));
  auto key = Ed25519PrivateKey::generate();
  host.trustDevice(key, "Phone");
  TestClient client(Route::relay(host.fingerprint()), clientConfig(key, host.fingerprint()), settings);
  client.start();
  ASSERT_TRUE(client.log.waitFor("established:1"));
  // The client can hear the verdict before the host's queue has made the
  // link active.
  ASSERT_TRUE(host.log.waitFor("start:1"));
  host.server->activeLink()->close(CloseReason::sessionLocked);
  // Only the host closes the link, yet both sides must report the same reason.
  EXPECT_TRUE(client.log.waitFor("closed:closed(sessionLocked)"));
  EXPECT_TRUE(host.log.waitFor("end:1:closed(sessionLocked)"));
}

TEST(LinkRelayTest, LostRelayIsReconnectedAndStillCarriesSessions) {
  LocalRelay relay;
  const auto settings = testSettings({relay.base()});
  TestHost host(settings);
  host.server->startRelay();
  ASSERT_TRUE(host.log.waitFor("relay:online"));
  relay.closeHostControls(1001);
  ASSERT_TRUE(host.log.waitFor("relay:offline(closed by relay)"));
  // The log already holds the "relay:online" from the first connection, so a plain waitFor would
  // return at once. The search starts at the offline event: online, offline does not pass, but
  // online, offline, online does. If there is no offline event, both searches stop at the end and
  // the result is false.
  ASSERT_TRUE(host.log.waitUntil([](const auto& events) {
    auto offline = std::find(events.begin(), events.end(), "relay:offline(closed by relay)");
    return std::find(offline, events.end(), "relay:online") != events.end();
  }));
  auto key = Ed25519PrivateKey::generate();
  host.trustDevice(key, "Phone");
  TestClient client(Route::relay(host.fingerprint()), clientConfig(key, host.fingerprint()), settings);
  client.start();
  EXPECT_TRUE(client.log.waitFor("established:1"));

  host.server->stopRelay();
  EXPECT_TRUE(host.log.waitFor("relay:off"));
}

TEST(LinkRelayTest, SilentRelayIsNoticedAndRejoined) {
  LocalRelay relay;
  auto knobs = relay.knobs();
  // The knobs are a local copy, so a change takes effect only through setKnobs(). This one is made
  // before the host joins.
  knobs.silent = true;
  relay.setKnobs(knobs);
  auto settings = testSettings({relay.base()});
  // testSettings() pings every 50 ms, so about four pings fit into this limit. The usual 5 s would
  // only make the test slower.
  settings.timings.relaySilenceLimit = 200ms;
  TestHost host(settings);
  host.server->startRelay();
  ASSERT_TRUE(host.log.waitFor("relay:offline(relay stopped answering)"));
  knobs.silent = false;
  relay.setKnobs(knobs);
  ASSERT_TRUE(host.log.waitUntil([](const auto& events) {
    auto offline = std::find(events.begin(), events.end(), "relay:offline(relay stopped answering)");
    return std::find(offline, events.end(), "relay:online") != events.end();
  }));
}

TEST(LinkRelayTest, EveryCandidateFailingEndsWithTheLastError) {
  LocalRelay first;
  LocalRelay second;
  // No host is online at either relay: both close the client's socket.
  TestClient client(Route::relay("no-such-host"), clientConfig(Ed25519PrivateKey::generate(), "no-such-host"),
                    testSettings({first.base(), second.base()}));
  client.start();
  EXPECT_TRUE(client.log.waitFor("closed:hostUnreachable(relay closed)"));
  // Two candidates fail but the client may report just one close, so a second report gets time to
  // arrive before the count.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(client.log.events().size(), 1u);
}

TEST(LinkRelayTest, NoRelayBasesMeansUnreachable) {
  // With an empty relay list there is no endpoint to connect to, and the client below must turn
  // that into a close with its own text.
  EXPECT_FALSE(ClientLink::endpoint(Route::relay("F"), {}));
  TestClient client(Route::relay("F"), clientConfig(Ed25519PrivateKey::generate(), "F"));
  client.start();
  EXPECT_TRUE(client.log.waitFor("closed:hostUnreachable(no relay servers)"));

  TestHost host;
  host.server->startRelay();
  // Stopping must report "relay:off" even though there was no relay to join.
  host.server->stopRelay();
  EXPECT_TRUE(host.log.waitFor("relay:off"));
}

TEST(LinkRelayTest, AggregateStateFollowsTheBestAgent) {
  LocalRelay relay;
  std::uint16_t deadPort;
  {
    // The relay is gone at the end of this block and only its port number is kept, which gives an
    // address where no relay answers.
    LocalRelay gone;
    deadPort = gone.port();
  }
  // The dead address comes first, so the result cannot come from simply taking the state of the
  // first relay in the list.
  TestHost host(testSettings({"ws://127.0.0.1:" + std::to_string(deadPort), relay.base()}));
  host.server->startRelay();
  // One agent keeps failing, the other is online: online wins.
  ASSERT_TRUE(host.log.waitFor("relay:online"));
  // The log shows only that online was reported at some time; this asks for the present summary,
  // on the host's own queue.
  host.queue->sync([&] { EXPECT_EQ(host.server->relayStateSummary(), RelayAgent::State::online()); });
}

}  // namespace
}  // namespace zelvo
