/*
 * Runs a host and its clients against each other over loopback TCP and checks how sessions are
 * admitted, paired, replaced and ended. Both sides work on their own serial queues and record what
 * happens in event logs, so a test acts, waits for an entry and then asserts. The number in an
 * entry is the session's: a client logs "established:1" where the host logs "start:1" and later
 * "end:1:" with the reason. To show that something does not happen, tests drain the host's queue
 * with empty sync calls before they look. Tests that need their own timings, limits or listener
 * build a host themselves instead of using the fixture's.
 */
#include "tests/e2e/link_peers.h"

#include "core/link/net/tcp_connection.h"
#include "core/protocol/control_message.h"
#include "core/protocol/encoding_queue.h"
#include "core/protocol/frame_codec.h"
#include "tests/core/link/net/framed_probe.h"

#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>

namespace zelvo {
namespace {

using namespace std::chrono_literals;

WireMessage ping(std::uint64_t id) { return WireMessage(ControlMessage(ControlMessage::Ping{id})); }

// The host announces file transfer beside zoomed regions.
LinkSettings sessionSettings() {
  auto settings = testSettings();
  // Audio is left out on purpose of the first test below, which expects supportsFiles() to be true
  // and supportsAudio() to be false.
  settings.features = {"zoomRegions", "files"};
  return settings;
}

class LinkSessionTest : public ::testing::Test {
protected:
  // Reads the port at each call, so a route made after the host listens again leads to the new
  // listener.
  Route route() { return Route::host("127.0.0.1", port); }

  // Trusts the key before the client exists and returns the client unstarted, so a test can still
  // set handlers or fix the order of connections.
  std::unique_ptr<TestClient> knownClient(const Ed25519PrivateKey& key, const std::string& name) {
    host.trustDevice(key, name);
    return std::make_unique<TestClient>(route(), clientConfig(key, host.fingerprint(), name));
  }

  // The key is not put into the host's trust store. The client brings the invitation's id and
  // secret instead, and the host has to ask its approver.
  std::unique_ptr<TestClient> pairingClient(const Ed25519PrivateKey& key, const Invitation& invitation) {
    auto config = clientConfig(key, invitation.hostFingerprint, "New Phone");
    config.invitation = ClientHandshake::InvitationSecret{invitation.id, invitation.secret};
    return std::make_unique<TestClient>(route(), std::move(config));
  }

  Invitation invite() { return host.invitations->issue("Desk", host.fingerprint(), {route()}); }

  bool isTrusted(const Ed25519PrivateKey& key) { return host.trust->device(key.publicKey()).has_value(); }

  TestHost host{sessionSettings()};
  // Must stay below the host: members are initialised in the order of declaration, and this
  // initialiser already calls listen() on it.
  std::uint16_t port = host.listen();
};

TEST_F(LinkSessionTest, KnownDeviceIsAdmittedAndMessagesFlowBothWays) {
  auto key = Ed25519PrivateKey::generate();
  // Taken before the device is trusted and connects, so it is a lower bound for lastSeen.
  auto before = TrustedDevice::Date::fromTimePoint(std::chrono::system_clock::now());
  auto client = knownClient(key, "Phone");
  client->start();
  ASSERT_TRUE(client->log.waitFor("established:1"));
  // The client's entry does not prove that the host has reported its side yet, and the steps below
  // use the host's active link.
  ASSERT_TRUE(host.log.waitFor("start:1"));
  auto result = client->result();
  EXPECT_EQ(result->hostName, "Desk");
  EXPECT_TRUE(result->supportsFiles());
  EXPECT_FALSE(result->supportsAudio());
  EXPECT_GE(host.trust->device(key.publicKey())->lastSeen, before);

  client->link->send(ping(1));
  ASSERT_TRUE(host.log.waitFor("message:1:ping"));
  host.server->activeLink()->send(ping(2));
  ASSERT_TRUE(client->log.waitFor("message:ping"));
}

// A picture of the clipboard's largest size, made aside and sealed a slice
// at a time, reaches the client whole over loopback while the client pings
// in a burst: every ping is answered, in order, and a text sent after the
// picture arrives after it.
TEST_F(LinkSessionTest, LargestPictureArrivesWholeWhilePingsAreAnswered) {
  auto client = knownClient(Ed25519PrivateKey::generate(), "Phone");
  client->start();
  ASSERT_TRUE(client->log.waitFor("established:1"));
  ASSERT_TRUE(host.log.waitFor("start:1"));
  // The handler is swapped on the host's own queue, so the assignment cannot overlap a task
  // running there.
  host.queue->sync([&] {
    host.server->onMessage = [](const std::shared_ptr<HostLink>& link, WireMessage message) {
      if (const auto* ping = std::get_if<ControlMessage::Ping>(&std::get<ControlMessage>(message))) {
        link->send(WireMessage(ControlMessage(ControlMessage::Pong{ping->value})));
      }
    };
  });
  std::mutex mutex;
  std::vector<std::uint64_t> pongs;
  std::vector<ControlMessage::Clipboard> clipboards;
  client->queue->sync([&] {
    // Takes the place of the handler that was set before, so it has to write the "message:" entry
    // itself. That entry is also what makes the waiting test look at the lists again.
    client->link->onMessage = [&](WireMessage message) {
      const auto& control = std::get<ControlMessage>(message);
      {
        std::lock_guard lock(mutex);
        if (const auto* pong = std::get_if<ControlMessage::Pong>(&control)) {
          pongs.push_back(pong->value);
        } else if (const auto* clipboard = std::get_if<ControlMessage::Clipboard>(&control)) {
          clipboards.push_back(*clipboard);
        }
      }
      // Told without holding the lock that the waiting predicate takes.
      client->log.add("message:" + std::string(control.caseName()));
    };
  });

  Bytes picture(6'000'000);
  for (std::size_t i = 0; i < picture.size(); ++i) {
    // Gives neighbouring bytes different values, so a slice that is lost or misplaced shows in the
    // comparison. The byte is bits 11 to 18 of the product: the picture begins 0, 239, 222, and
    // the pattern repeats only after 524,288 bytes.
    picture[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 11);
  }
  const ControlMessage::Clipboard sentPicture{std::nullopt, picture, false};
  const ControlMessage::Clipboard sentText{"after the picture", std::nullopt, false};
  auto link = host.server->activeLink();
  ASSERT_TRUE(link);
  EncodingQueue encoding;
  for (const auto& clipboard : {sentPicture, sentText}) {
    // Both clipboards pass through one queue, which keeps the text behind the picture. The
    // callback holds the link by shared pointer, so the link outlives the encoding even if the
    // session ends meanwhile.
    encoding.encode(WireMessage(ControlMessage(clipboard)),
                    [link](WireMessage::EncodedParts parts) { link->sendEncoded(std::move(parts)); });
  }
  constexpr std::uint64_t pings = 40;
  // Sent without waiting for either clipboard, so the answers have to find their way between the
  // picture's slices.
  for (std::uint64_t id = 1; id <= pings; ++id) {
    client->link->send(ping(id));
  }
  // The log serves here only as the wake-up. What counts is read from the two lists under their
  // mutex, and since the handler logs after it has stored a message, the last arrival is seen.
  ASSERT_TRUE(client->log.waitUntil([&](const std::vector<std::string>&) {
    std::lock_guard lock(mutex);
    return pongs.size() == pings && clipboards.size() == 2;
  }));
  const auto events = client->log.events();
  EXPECT_TRUE(
      std::none_of(events.begin(), events.end(), [](const std::string& e) { return e.rfind("closed:", 0) == 0; }));
  std::lock_guard lock(mutex);
  // The ids 1 to 40 in order, so a missing, repeated or overtaken answer fails the comparison.
  std::vector<std::uint64_t> expected(pings);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(pongs, expected);
  EXPECT_EQ(clipboards, (std::vector<ControlMessage::Clipboard>{sentPicture, sentText}));
}

TEST_F(LinkSessionTest, SessionNumbersCountUpAcrossStopAndStart) {
  auto key = Ed25519PrivateKey::generate();
  host.trustDevice(key, "Phone");
  {
    TestClient first(route(), clientConfig(key, host.fingerprint()));
    first.start();
    ASSERT_TRUE(first.log.waitFor("established:1"));
  }
  host.server->stop(CloseReason::hostStopped);
  // Waits until the old listener has reported its end, so that the missing port and the new
  // listen() are not checked against one still closing.
  ASSERT_TRUE(host.log.waitFor("listener:cancelled"));
  EXPECT_FALSE(host.server->port());
  // Stored in the fixture so that route() finds the new listener. The second client then gets
  // number 2: the count belongs to the server and outlives a listener.
  port = host.listen();
  TestClient second(route(), clientConfig(key, host.fingerprint()));
  second.start();
  EXPECT_TRUE(second.log.waitFor("established:2"));
}

TEST_F(LinkSessionTest, UnknownDeviceIsRefused) {
  // The host's fingerprint is right and there is no invitation, so the refusal can come only from
  // the key the host does not know.
  TestClient client(route(), clientConfig(Ed25519PrivateKey::generate(), host.fingerprint()));
  client.start();
  EXPECT_TRUE(client.log.waitFor("closed:trustRejected(unknownDevice)"));
  EXPECT_FALSE(host.log.has("start:1"));
}

TEST_F(LinkSessionTest, HostWithAnotherKeyIsAMismatch) {
  auto key = Ed25519PrivateKey::generate();
  host.trustDevice(key, "Phone");
  // The device is trusted, so the one thing that can fail is the expected fingerprint, made from a
  // fresh key that the host does not hold.
  TestClient client(route(), clientConfig(key, Fingerprint::of(Ed25519PrivateKey::generate().publicKey())));
  client.start();
  EXPECT_TRUE(client.log.waitFor("closed:hostKeyMismatch"));
}

// Without an approver, the answer is not looked at. With one, an empty answer means that the
// request is received and left open.
struct PairingCase {
  std::string name;
  bool installApprover;
  std::optional<bool> answer;  // nothing: never answers
  std::string expectedClose;   // empty: established
};

class LinkPairingTest : public LinkSessionTest, public ::testing::WithParamInterface<PairingCase> {};

TEST_P(LinkPairingTest, InvitationNeedsTheUsersApproval) {
  const auto& pairing = GetParam();
  if (!pairing.installApprover) {
    // A host with nobody to ask must decline the pairing, not admit the device.
    host.server->approvePairing = nullptr;
  } else {
    // The answer is copied into the handler, and the decision is copied again into the thread, so
    // neither depends on the call that delivered the request.
    host.server->approvePairing = [this, answer = pairing.answer](const PairingRequest& request,
                                                                  HostServer::Decision decide) {
      host.log.add("pairing:" + request.deviceName + ":" + request.shortCode);
      if (answer) {
        // The user answers from another thread.
        std::thread([decide, approved = *answer] { decide(approved); }).detach();
      }
    };
  }
  auto key = Ed25519PrivateKey::generate();
  auto invitation = invite();
  auto client = pairingClient(key, invitation);
  client->start();
  if (pairing.expectedClose.empty()) {
    ASSERT_TRUE(client->log.waitFor("established:1"));
    // Checked after the client was told of its session, so the device must already be in the trust
    // store by then.
    EXPECT_TRUE(isTrusted(key));
    EXPECT_TRUE(host.log.has("pairing:New Phone:" + Fingerprint::shortCode(key.publicKey())));
  } else {
    ASSERT_TRUE(client->log.waitFor(pairing.expectedClose));
    EXPECT_FALSE(isTrusted(key));
  }
  // Whatever the answer, the invitation is used up.
  auto again = pairingClient(Ed25519PrivateKey::generate(), invitation);
  // A fresh key with the same id and secret: what is refused here is the invitation, not the
  // device, and that holds after a declined request as well as after an approved one.
  again->start();
  EXPECT_TRUE(again->log.waitFor("closed:trustRejected(invitationInvalid)"));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LinkPairingTest,
    ::testing::Values(PairingCase{"Approved", true, true, ""},
                      PairingCase{"Declined", true, false, "closed:trustRejected(pairingDeclined)"},
                      PairingCase{"NoApprover", false, std::nullopt, "closed:trustRejected(pairingDeclined)"}),
    [](const auto& info) { return info.param.name; });

TEST(LinkApprovalTimeoutTest, UnansweredPairingIsDeclinedAndALateAnswerChangesNothing) {
  auto settings = testSettings();
  // Short enough for the test to wait out, since the approver below keeps the decision and does
  // not answer.
  settings.timings.approvalTimeout = 100ms;
  TestHost host(settings);
  auto port = host.listen();
  HostServer::Decision pending;
  // The approver stores the decision on the server's side while the test thread reads it, so both
  // take this lock.
  std::mutex mutex;
  host.server->approvePairing = [&](const PairingRequest&, HostServer::Decision decide) {
    std::lock_guard lock(mutex);
    pending = decide;
  };
  // The invitation carries no routes because the client below is given its address directly.
  auto invitation = host.invitations->issue("Desk", host.fingerprint(), {});
  auto key = Ed25519PrivateKey::generate();
  auto config = clientConfig(key, host.fingerprint());
  config.invitation = ClientHandshake::InvitationSecret{invitation.id, invitation.secret};
  TestClient client(Route::host("127.0.0.1", port), config);
  client.start();
  ASSERT_TRUE(client.log.waitFor("closed:trustRejected(pairingDeclined)"));
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(pending);
    // The client has already been told that it was declined, so this approval must not add the key
    // to the trust store.
    pending(true);
  }
  // Two turns of the queue, because an answer may post a further step there. After a single one,
  // the trust check could run before a wrong entry was made.
  host.queue->sync([] {});
  host.queue->sync([] {});
  EXPECT_FALSE(host.trust->device(key.publicKey()));
}

// The pairing's link ends before the user answers: the request is declined
// at once and withdrawn from the approver, and an "Allow" that comes after
// trusts nobody.
struct LinkEndCase {
  std::string name;
  std::function<void(TestHost&, TestClient&)> end;
};

class LinkApprovalEndTest : public LinkSessionTest, public ::testing::WithParamInterface<LinkEndCase> {};

TEST_P(LinkApprovalEndTest, AnswerAfterTheLinkEndedTrustsNobody) {
  HostServer::Decision pending;
  std::mutex mutex;
  host.server->approvePairing = [&](const PairingRequest& request, HostServer::Decision decide) {
    std::lock_guard lock(mutex);
    // Stored before the log entry and under the lock, so whoever has seen "pairing:" finds a
    // decision to call.
    pending = decide;
    host.log.add("pairing:" + request.deviceName);
  };
  host.server->onApprovalWithdrawn = [&](const PairingRequest& request) {
    host.log.add("withdrawn:" + request.deviceName);
  };
  auto key = Ed25519PrivateKey::generate();
  auto client = pairingClient(key, invite());
  client->start();
  ASSERT_TRUE(host.log.waitFor("pairing:New Phone"));

  GetParam().end(host, *client);
  // The withdrawal shows that the host has noticed the end of the link. Answering before it would
  // test a race and not a late answer.
  ASSERT_TRUE(host.log.waitFor("withdrawn:New Phone"));
  {
    std::lock_guard lock(mutex);
    pending(true);
  }
  // The answer's hop and the verdict's hop on the server's queue.
  host.queue->sync([] {});
  host.queue->sync([] {});
  EXPECT_FALSE(isTrusted(key));
  EXPECT_FALSE(client->log.has("established:1"));
  const auto events = host.log.events();
  // The late answer must not lead to a second withdrawal, so the entries are counted and not just
  // looked for.
  EXPECT_EQ(std::count(events.begin(), events.end(), "withdrawn:New Phone"), 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, LinkApprovalEndTest,
                         ::testing::Values(LinkEndCase{"HostStops",
                                                       [](TestHost& host, TestClient&) {
                                                         // Here the host ends the link while its own request
                                                         // is still open.
                                                         host.server->stop(CloseReason::hostStopped);
                                                       }},
                                           LinkEndCase{"ClientCloses",
                                                       [](TestHost&, TestClient& client) {
                                                         // Here the end comes from the other side, and the
                                                         // host has to learn of it over the connection.
                                                         client.link->close(CloseReason::userDisconnected);
                                                       }}),
                         [](const auto& info) { return info.param.name; });

// A request answered in time is not withdrawn when its link ends later.
TEST_F(LinkSessionTest, AnsweredPairingIsNotWithdrawnWhenItsSessionEnds) {
  // Answers inside the call itself, so the request is settled before the approver returns.
  host.server->approvePairing = [](const PairingRequest&, HostServer::Decision decide) { decide(true); };
  host.server->onApprovalWithdrawn = [&](const PairingRequest& request) {
    host.log.add("withdrawn:" + request.deviceName);
  };
  auto key = Ed25519PrivateKey::generate();
  auto client = pairingClient(key, invite());
  client->start();
  ASSERT_TRUE(client->log.waitFor("established:1"));
  client->link->close(CloseReason::userDisconnected);
  // Waits for the host's own report, because the client's close alone would not show that the host
  // has dealt with the end.
  ASSERT_TRUE(host.log.waitFor("end:1:closed(userDisconnected)"));
  EXPECT_TRUE(isTrusted(key));
  EXPECT_FALSE(host.log.has("withdrawn:New Phone"));
}

TEST_F(LinkSessionTest, SecondPairingWhileOneIsPendingIsBusyAndKnownDevicesStillGetIn) {
  HostServer::Decision pending;
  std::mutex mutex;
  host.server->approvePairing = [&](const PairingRequest&, HostServer::Decision decide) {
    std::lock_guard lock(mutex);
    pending = decide;
    host.log.add("pairing");
  };
  auto invitation = invite();
  auto first = pairingClient(Ed25519PrivateKey::generate(), invitation);
  first->start();
  ASSERT_TRUE(host.log.waitFor("pairing"));
  auto second = pairingClient(Ed25519PrivateKey::generate(), invitation);
  second->start();
  // The reason is busy and not invitationInvalid, although both clients bring the same invitation:
  // a reserved invitation is not yet a used one.
  EXPECT_TRUE(second->log.waitFor("closed:trustRejected(busy)"));

  auto known = knownClient(Ed25519PrivateKey::generate(), "Tablet");
  known->start();
  // Numbers are given out before a client is admitted. The waiting client holds 1, the refused one
  // used up 2, and so the known device gets 3.
  EXPECT_TRUE(known->log.waitFor("established:3"));

  // The invitation stayed reserved for the first.
  std::lock_guard lock(mutex);
  pending(true);
  // The first client keeps the number 1 it had while waiting, even though session 3 was
  // established before it.
  EXPECT_TRUE(first->log.waitFor("established:1"));
}

TEST_F(LinkSessionTest, NewSessionReplacesTheOldOneWhichIsToldWhy) {
  auto firstKey = Ed25519PrivateKey::generate();
  auto secondKey = Ed25519PrivateKey::generate();
  auto first = knownClient(firstKey, "Phone");
  auto second = knownClient(secondKey, "Tablet");
  first->start();
  ASSERT_TRUE(first->log.waitFor("established:1"));
  ASSERT_TRUE(host.log.waitFor("start:1"));
  second->start();
  ASSERT_TRUE(second->log.waitFor("established:2"));
  ASSERT_TRUE(first->log.waitFor("closed:closed(replaced)"));
  ASSERT_TRUE(host.log.waitFor("start:2"));
  // Leaves time for a second end report to turn up, since no event marks its absence.
  std::this_thread::sleep_for(50ms);
  auto events = host.log.events();
  auto end = std::find(events.begin(), events.end(), "end:1:closed(replaced)");
  auto start = std::find(events.begin(), events.end(), "start:2");
  ASSERT_NE(end, events.end());
  // Both iterators point into one snapshot of the log, so the smaller one is the earlier event:
  // the old session's end is told before the new one's start.
  EXPECT_LT(end, start);
  // No second end report for the replaced link.
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& event) { return event.rfind("end:1", 0) == 0; }),
            1);
  EXPECT_EQ(host.server->activeLink()->sessionID(), 2u);
}

// The host ends a session whose client has stopped reading, so that its
// connection lingers, and another client connects meanwhile: the first
// session's end, with the host's reason, is still told before the second
// one's start, and never again when its connection finishes.
struct LingeringEndCase {
  const char* name;
  // Takes the first device's key because revoking goes by fingerprint, while closing uses the
  // active link.
  std::function<void(TestHost& host, const Ed25519PrivateKey& firstKey)> end;
  CloseReason reason;
};

TEST(LinkLingeringEndTest, AnEndTheHostChoseIsToldBeforeTheNextStart) {
  const LingeringEndCase cases[] = {
      {"closed by the host",
       [](TestHost& host, const Ed25519PrivateKey&) { host.server->activeLink()->close(CloseReason::sessionLocked); },
       CloseReason::sessionLocked},
      {"its device revoked",
       [](TestHost& host, const Ed25519PrivateKey& firstKey) {
         host.server->revoke(Fingerprint::of(firstKey.publicKey()));
       },
       CloseReason::revoked},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    auto settings = sessionSettings();
    // Longer than the test: the first session's end waits for its client.
    settings.timings.closeLinger = 60s;
    const auto backlog = moreThanTheKernelHolds();
    // Room for the whole backlog and 8 MiB more (8 << 20 is 8,388,608 bytes), so that the unread
    // data stays queued and does not run into the host's send limit.
    settings.maxQueuedSendBytes = backlog + (std::size_t{8} << 20);
    TestHost host{settings};
    const auto route = Route::host("127.0.0.1", host.listen());
    const auto firstKey = Ed25519PrivateKey::generate();
    const auto secondKey = Ed25519PrivateKey::generate();
    host.trustDevice(firstKey, "Phone");
    host.trustDevice(secondKey, "Tablet");
    TestClient first(route, clientConfig(firstKey, host.fingerprint(), "Phone"));
    first.start();
    ASSERT_TRUE(host.log.waitFor("start:1"));
    // Held weakly so that the test does not keep the link alive itself: its expiry is the sign
    // that the connection has finished.
    const std::weak_ptr<HostLink> firstLink = host.server->activeLink();
    // Kept or dropped before `first` goes, so that its queue runs again.
    std::promise<void> resume;
    // Blocks the client's queue, and with it the client's reading. Should an assertion leave the
    // test early, destroying the promise also makes the future ready, and wait() returns without
    // throwing, so the queue is freed either way.
    first.queue->post([held = resume.get_future().share()] { held.wait(); });
    // The close waits behind what the client does not read.
    sendUnreadBacklog(*host.server->activeLink(), backlog);
    t.end(host, firstKey);
    host.queue->sync([] {});
    // The host gives up the session at once, although the connection behind it is still waiting
    // for its client.
    ASSERT_EQ(host.server->activeLink(), nullptr);

    TestClient second(route, clientConfig(secondKey, host.fingerprint(), "Tablet"));
    second.start();
    ASSERT_TRUE(host.log.waitFor("start:2"));
    // Proves the setup: had the first connection already finished, the order below would say
    // nothing about lingering ones.
    ASSERT_FALSE(firstLink.expired()) << "the first connection did not linger";
    // Keeps just the session entries, so the whole sequence can be compared and an extra or
    // misplaced report fails it.
    const auto sessionReports = [&] {
      std::vector<std::string> reports;
      for (const auto& event : host.log.events()) {
        if (event.starts_with("start:") || event.starts_with("end:")) {
          reports.push_back(event);
        }
      }
      return reports;
    };
    const std::vector<std::string> expected{"start:1", "end:1:" + LinkError::closed(t.reason).text(), "start:2"};
    EXPECT_EQ(sessionReports(), expected);

    // The first client reads its close and hangs up.
    resume.set_value();
    ASSERT_TRUE(first.log.waitFor("closed:" + LinkError::closed(t.reason).text()));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The host lets go of the link through work on its queue, so each round runs that queue once.
    // The deadline turns a connection that never ends into a failure and not a hang.
    while (!firstLink.expired() && std::chrono::steady_clock::now() < deadline) {
      host.queue->sync([] {});
      std::this_thread::yield();
    }
    ASSERT_TRUE(firstLink.expired()) << "the first connection never finished";
    host.queue->sync([] {});
    // The same three reports as before: the connection's real end, long after the session's, must
    // add nothing and must not touch session 2.
    EXPECT_EQ(sessionReports(), expected);
    ASSERT_NE(host.server->activeLink(), nullptr);
    EXPECT_EQ(host.server->activeLink()->sessionID(), 2u);
  }
}

TEST_F(LinkSessionTest, RevokeClosesOnlyThatDevicesSession) {
  auto key = Ed25519PrivateKey::generate();
  auto client = knownClient(key, "Phone");
  client->start();
  ASSERT_TRUE(client->log.waitFor("established:1"));
  // One call both removes the trust and ends the running session, and each side is told the
  // reason.
  host.server->revoke(Fingerprint::of(key.publicKey()));
  EXPECT_TRUE(client->log.waitFor("closed:closed(revoked)"));
  EXPECT_TRUE(host.log.waitFor("end:1:closed(revoked)"));
  EXPECT_FALSE(isTrusted(key));
}

TEST_F(LinkSessionTest, StopEndsTheSessionWithTheReason) {
  auto client = knownClient(Ed25519PrivateKey::generate(), "Phone");
  client->start();
  ASSERT_TRUE(client->log.waitFor("established:1"));
  host.server->stop(CloseReason::hostStopped);
  EXPECT_TRUE(client->log.waitFor("closed:closed(hostStopped)"));
  EXPECT_TRUE(host.log.waitFor("end:1:closed(hostStopped)"));
}

TEST_F(LinkSessionTest, ClientCloseReachesTheHostWithItsReason) {
  auto client = knownClient(Ed25519PrivateKey::generate(), "Phone");
  client->start();
  ASSERT_TRUE(client->log.waitFor("established:1"));
  client->link->close(CloseReason::userDisconnected);
  // The side that closes reports the end as well, with the reason it chose itself.
  EXPECT_TRUE(client->log.waitFor("closed:closed(userDisconnected)"));
  EXPECT_TRUE(host.log.waitFor("end:1:closed(userDisconnected)"));
}

// A raw framed client: sends what a test chooses.
class RawClient {
public:
  explicit RawClient(std::uint16_t port) {
    queue->sync([&] {
      framed = FramedConnection::create(TcpConnection::outgoing(queue->executor(), "127.0.0.1", port, {}), queue, false,
                                        FrameCodec::defaultMaxFrameSize);
      // The probe is attached before start(), so it cannot miss the first events of the
      // connection.
      probe.attach(*framed);
      framed->start();
    });
  }
  ~RawClient() {
    // Released on the queue and before the members go, while the probe that listens to the
    // connection still exists.
    queue->sync([&] { framed.reset(); });
  }
  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("zelvo.test.raw");
  std::shared_ptr<FramedConnection> framed;
  FramedProbe probe;
};

TEST_F(LinkSessionTest, VersionTwoHelloGetsNoAnswer) {
  RawClient raw(port);
  ASSERT_TRUE(raw.probe.waitReady());
  // The first field is the version the test is about; the two 32-byte fields are mere filler of
  // the right form.
  ClientHello hello{2, Bytes(32, 9), Bytes(32, 1)};
  raw.queue->sync([&] { raw.framed->send(hello.encode(), nullptr); });
  ASSERT_TRUE(raw.probe.waitClosed());
  // The host hangs up without a single frame, so the client sees a plain close that carries no
  // reason.
  EXPECT_TRUE(raw.probe.frames().empty());
  EXPECT_EQ(raw.probe.closes().front(), LinkError::closed());
}

TEST(LinkListenerTest, TakenPortFallsBackToOneTheSystemChooses) {
  boost::asio::io_context context;
  // Constructing an acceptor from an endpoint opens, binds and listens. Port 0 yields a free port,
  // which stays taken as long as this object lives, that is, to the end of the test.
  boost::asio::ip::tcp::acceptor taken(context,
                                       boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  auto takenPort = taken.local_endpoint().port();
  TestHost host;
  auto port = host.listen(takenPort);
  ASSERT_NE(port, 0);
  EXPECT_NE(port, takenPort);
  auto key = Ed25519PrivateKey::generate();
  host.trustDevice(key, "Phone");
  // Shows that the returned port is really served, not merely different from the taken one.
  TestClient client(Route::host("127.0.0.1", port), clientConfig(key, host.fingerprint()));
  client.start();
  EXPECT_TRUE(client.log.waitFor("established:1"));
}

TEST(LinkClientTest, DirectRouteToNobodyEndsAsUnreachable) {
  std::uint16_t port;
  {
    // Listens once to obtain a real port and is gone at the end of the block, so the client then
    // knocks where nobody listens.
    TestHost gone;
    port = gone.listen();
  }
  TestClient client(Route::host("127.0.0.1", port), clientConfig(Ed25519PrivateKey::generate(), "fingerprint"));
  client.start();
  // The connection fails before any handshake, so the made-up fingerprint is not compared and the
  // end is told as unreachable, not as a key mismatch.
  EXPECT_TRUE(client.log.waitFor("closed:hostUnreachable(not sharing)"));
}

}  // namespace
}  // namespace zelvo
