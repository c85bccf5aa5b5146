#include "tests/e2e/link_peers.h"
#include "tests/e2e/stalled_client.h"

#include "core/protocol/control_message.h"
#include "tests/core/link/net/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelvo {
namespace {

using namespace std::chrono_literals;

WireMessage ping(std::uint64_t value) { return WireMessage(ControlMessage(ControlMessage::Ping{value})); }

std::size_t countOf(const std::vector<std::string>& events, const std::string& event) {
  return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
}

bool isCloseWith(const WireMessage& message, CloseReason reason) {
  const auto* control = std::get_if<ControlMessage>(&message);
  const auto* close = control ? std::get_if<ControlMessage::Close>(control) : nullptr;
  return close && close->reason == reason;
}

// How the host decides to end the session of a client that has stopped
// reading, and the reason the session must end with.
struct EndCase {
  std::string name;
  std::function<void(TestHost& host, const Ed25519PrivateKey& stalledKey,
                     std::vector<std::unique_ptr<TestClient>>& others)>
      decide;
  CloseReason reason;
};

class StalledClientEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(StalledClientEndTest, SessionEndsWithTheReasonAndNothingIsRoutedAfterTheDecision) {
  TestHost host;
  const auto port = host.listen();
  auto key = Ed25519PrivateKey::generate();
  host.trustDevice(key, "Phone");
  StalledClient stalled(port, key, host.fingerprint());
  ASSERT_TRUE(host.log.waitFor("start:1"));
  ASSERT_TRUE(stalled.send({ping(1)}));
  ASSERT_TRUE(host.log.waitFor("message:1:ping"));

  // A stream the client does not read: far more than the socket buffers
  // hold, so the close message would wait behind it for ever.
  auto session = host.server->activeLink();
  for (std::uint64_t frame = 0; frame < 12; ++frame) {
    session->send(WireMessage(VideoPacket{frame, 1, frame == 0, frame, Bytes(1024 * 1024, 7)}));
  }
  host.queue->sync([] {});

  std::vector<std::unique_ptr<TestClient>> others;
  GetParam().decide(host, key, others);
  // The decision has run on the host queue: the session is over there.
  host.queue->sync([] {});
  host.queue->sync([] {});
  EXPECT_NE(host.server->activeLink(), session);

  // What the client still sends is read by the host but routed nowhere.
  ASSERT_TRUE(stalled.send({ping(2), ping(3), ping(4), ping(5), ping(6)}));
  const auto end = "end:1:" + LinkError::closed(GetParam().reason).text();
  ASSERT_TRUE(host.log.waitFor(end, 15s)) << "the session never ended";
  EXPECT_EQ(countOf(host.log.events(), end), 1u);
  EXPECT_EQ(countOf(host.log.events(), "message:1:ping"), 1u);

  // The host has closed the socket: the client reads what was in flight,
  // then the end of the stream.
  auto drained = stalled.drain();
  EXPECT_TRUE(drained.ended) << "the host kept the connection open";
  for (const auto& message : drained.messages) {
    EXPECT_FALSE(std::holds_alternative<ControlMessage>(message) && !isCloseWith(message, GetParam().reason));
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, StalledClientEndTest,
                         ::testing::Values(EndCase{"Revoke",
                                                   [](TestHost& host, const Ed25519PrivateKey& key, auto&) {
                                                     host.server->revoke(Fingerprint::of(key.publicKey()));
                                                   },
                                                   CloseReason::revoked},
                                           EndCase{"Stop",
                                                   [](TestHost& host, const Ed25519PrivateKey&, auto&) {
                                                     host.server->stop(CloseReason::hostStopped);
                                                   },
                                                   CloseReason::hostStopped},
                                           EndCase{"Replacement",
                                                   [](TestHost& host, const Ed25519PrivateKey&, auto& others) {
                                                     auto key = Ed25519PrivateKey::generate();
                                                     host.trustDevice(key, "Tablet");
                                                     others.push_back(std::make_unique<TestClient>(
                                                         Route::host("127.0.0.1", *host.server->port()),
                                                         clientConfig(key, host.fingerprint(), "Tablet")));
                                                     others.back()->start();
                                                     ASSERT_TRUE(others.back()->log.waitFor("established:2"));
                                                   },
                                                   CloseReason::replaced}),
                         [](const auto& info) { return info.param.name; });

TEST(StalledClientFloodTest, PingFloodWithoutReadingIsBoundedAndEndsTheSession) {
  LogCapture log;
  auto settings = testSettings();
  // The product's bound is 16 MiB; a small one fills quickly.
  settings.maxQueuedSendBytes = 256 * 1024;
  TestHost host(settings);
  const auto port = host.listen();
  host.queue->sync([&] {
    // Every ping is answered, as the session does.
    host.server->onMessage = [&host](const std::shared_ptr<HostLink>& link, WireMessage message) {
      host.log.add("message:" + std::to_string(link->sessionID()));
      if (const auto* control = std::get_if<ControlMessage>(&message)) {
        if (const auto* ping = std::get_if<ControlMessage::Ping>(control)) {
          link->send(WireMessage(ControlMessage(ControlMessage::Pong{ping->value})));
        }
      }
    };
  });
  auto key = Ed25519PrivateKey::generate();
  host.trustDevice(key, "Phone");
  StalledClient stalled(port, key, host.fingerprint());
  ASSERT_TRUE(host.log.waitFor("start:1"));

  auto ended = [&host] {
    return host.log.waitUntil(
        [](const auto& events) {
          return std::any_of(events.begin(), events.end(),
                             [](const std::string& event) { return event.rfind("end:1:", 0) == 0; });
        },
        0ms);
  };
  std::uint64_t sent = 0;
  // Bounded by the host ending the session (or, failing that, by a count far
  // beyond what the bound needs).
  while (!ended() && sent < 4'000'000) {
    std::vector<WireMessage> batch;
    for (int i = 0; i < 256; ++i) {
      batch.push_back(ping(++sent));
    }
    if (!stalled.send(std::move(batch))) {
      break;
    }
  }
  const auto end = "end:1:" + LinkError::hostUnreachable("send queue full").text();
  EXPECT_TRUE(host.log.waitFor(end, 15s)) << "session still open after " << sent << " pings";
  EXPECT_TRUE(log.contains("bytes waiting to be sent (the peer is not reading)"));
  EXPECT_EQ(host.server->activeLink(), nullptr);
  EXPECT_TRUE(stalled.drain().ended) << "the host kept the connection open";
}

TEST(IdleConnectionTest, IdleConnectionsMakeRoomForTheOwnerButNotForAPendingPairing) {
  TestHost host;  // the product's cap of 16 connections in the handshake
  const auto port = host.listen();
  HostServer::Decision decide;
  host.queue->sync([&] {
    host.server->approvePairing = [&](const PairingRequest& request, HostServer::Decision decision) {
      decide = std::move(decision);
      host.log.add("pairing:" + request.deviceName);
    };
  });
  auto invitation = host.invitations->issue("Desk", host.fingerprint(), {Route::host("127.0.0.1", port)});
  auto pairingKey = Ed25519PrivateKey::generate();
  auto config = clientConfig(pairingKey, invitation.hostFingerprint, "New Phone");
  config.invitation = ClientHandshake::InvitationSecret{invitation.id, invitation.secret};
  TestClient pairing(Route::host("127.0.0.1", port), std::move(config));
  pairing.start(120s);
  ASSERT_TRUE(host.log.waitFor("pairing:New Phone"));

  // 40 connections that never say hello: each newcomer beyond the cap
  // closes the one that has waited longest.
  std::vector<std::unique_ptr<LoopbackSocket>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<LoopbackSocket>(port));
  }
  constexpr std::size_t evicted = 40 - 15;  // the pairing keeps its slot
  for (std::size_t i = 0; i < evicted; ++i) {
    EXPECT_FALSE(idle[i]->read(1)) << "idle connection " << i << " was not closed";
    EXPECT_FALSE(idle[i]->lastReadTimedOut()) << "idle connection " << i << " was not closed";
  }
  host.queue->sync([] {});
  for (std::size_t i = evicted; i < idle.size(); ++i) {
    EXPECT_FALSE(idle[i]->hasEnded()) << "idle connection " << i << " was closed too early";
  }

  // The owner's device gets in at once, by closing another idle one.
  auto key = Ed25519PrivateKey::generate();
  host.trustDevice(key, "Phone");
  TestClient owner(Route::host("127.0.0.1", port), clientConfig(key, host.fingerprint()));
  owner.start();
  EXPECT_TRUE(owner.log.waitFor("established:42"));
  EXPECT_FALSE(idle[evicted]->read(1));

  // The pairing request was never the one evicted: approving it admits it.
  ASSERT_TRUE(decide);
  decide(true);
  EXPECT_TRUE(pairing.log.waitFor("established:1"));
  const auto events = pairing.log.events();
  EXPECT_TRUE(std::none_of(events.begin(), events.end(),
                           [](const std::string& event) { return event.rfind("closed:", 0) == 0; }));
}

TEST(IdleConnectionTest, NewcomerIsRefusedWhenEverySlotIsPastItsHello) {
  auto settings = testSettings();
  settings.maxUnauthenticatedConnections = 1;
  TestHost host(settings);
  const auto port = host.listen();
  HostServer::Decision decide;
  host.queue->sync([&] {
    host.server->approvePairing = [&](const PairingRequest&, HostServer::Decision decision) {
      decide = std::move(decision);
      host.log.add("pairing");
    };
  });
  auto invitation = host.invitations->issue("Desk", host.fingerprint(), {Route::host("127.0.0.1", port)});
  auto config = clientConfig(Ed25519PrivateKey::generate(), invitation.hostFingerprint, "New Phone");
  config.invitation = ClientHandshake::InvitationSecret{invitation.id, invitation.secret};
  TestClient pairing(Route::host("127.0.0.1", port), std::move(config));
  pairing.start(120s);
  ASSERT_TRUE(host.log.waitFor("pairing"));

  LoopbackSocket newcomer(port);
  EXPECT_FALSE(newcomer.read(1));
  EXPECT_FALSE(newcomer.lastReadTimedOut()) << "the newcomer was not refused";

  // Once the pairing is decided its slot is free again.
  decide(true);
  ASSERT_TRUE(pairing.log.waitFor("established:1"));
  auto key = Ed25519PrivateKey::generate();
  host.trustDevice(key, "Phone");
  TestClient owner(Route::host("127.0.0.1", port), clientConfig(key, host.fingerprint()));
  owner.start();
  // The refused newcomer was never given a session number.
  EXPECT_TRUE(owner.log.waitFor("established:2"));
}

}  // namespace
}  // namespace zelvo
