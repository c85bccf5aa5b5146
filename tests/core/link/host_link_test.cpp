/*
 * Drives a HostLink over a fake connection as a client would: frames go in as completed reads, and
 * the answers are taken from the list of sends. The client half uses a real ClientHandshake and
 * SessionCipher, so each sealed record has to be opened in the order in which it was made. The
 * link works on a serial queue; the tests run jobs there and wait for them before they look at the
 * results. A typical test creates the link, brings it to the authorizing state and then gives the
 * verdict that the fixture has held back. The callbacks record admissions, messages and ends in
 * the fixture for the checks.
 */
#include "core/link/host_link.h"

#include "core/link/client_handshake.h"
#include "core/link/fingerprint.h"
#include "core/link/host_server.h"
#include "core/link/sealed_messages.h"
#include "core/protocol/control_message.h"
#include "core/protocol/frame_codec.h"
#include "core/protocol/serial_queue.h"
#include "tests/support/fake_network_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using StateKind = NetworkConnection::StateKind;

// Drops the four bytes that FrameCodec puts in front of a payload; the record has to hold at least
// those.
Bytes unframe(const Bytes& record) { return Bytes(record.begin() + 4, record.end()); }

WireMessage ping(std::uint64_t id) { return WireMessage(ControlMessage(ControlMessage::Ping{id})); }

// A host link on a scripted connection, and the client half of the
// handshake to drive it.
class HostLinkTest : public ::testing::Test {
protected:
  ~HostLinkTest() override {
    // The link, the framed connection and the fake are released on the queue they work on, each
    // before the one it uses. The queue is declared ahead of them and outlives all three.
    queue->sync([&] {
      link.reset();
      framed.reset();
      fake.reset();
    });
  }

  template <typename F>
  auto on(F&& work) {
    return queue->sync(std::forward<F>(work));
  }
  // Each empty job waits for what was queued before it. If a job posts a second one and that posts
  // a third, the three rounds cover the whole chain. Timers are not waited for, so tests about
  // deadlines sleep or poll instead.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      on([] {});
    }
  }

  // Reads autoComplete and closeLinger, so a test has to set them before this call. The default
  // deadline is long enough not to fire in tests about something else.
  void make(std::chrono::steady_clock::duration deadline = 60s) {
    on([&] {
      fake = std::make_shared<FakeNetworkConnection>(queue->executor(), NetworkConnection::Kind::stream);
      fake->setAutoCompleteSends(autoComplete);
      framed = FramedConnection::create(fake, queue, false, HostServer::maxIncomingFrame, closeLinger);
      link = HostLink::create(framed, 7, "fake:1", deadline);
      link->hostIdentity = hostKey;
      link->hostName = "Desk";
      link->features = {"zoomRegions", "apps"};
      // Keeps the completion instead of answering, which holds the link in the authorizing state
      // until a test calls it with a device or a failure.
      link->authorize = [this](const ClientAuth& auth, const Sha256Digest&, HostLink::VerdictCompletion completion) {
        authorizations.push_back(auth);
        pending = std::move(completion);
      };
      link->onEstablished = [this](const std::shared_ptr<HostLink>&) { ++established; };
      link->onMessage = [this](WireMessage message) { messages.push_back(std::move(message)); };
      link->onClosed = [this](const std::shared_ptr<HostLink>&, std::optional<LinkError> error) {
        closes.push_back(std::move(error));
      };
      link->start();
      fake->deliverState(StateKind::ready);
    });
  }

  void clientSends(const Bytes& payload) {
    on([&] { fake->completeRead(FrameCodec::encode(payload)); });
  }
  void clientSendsTogether(const std::vector<Bytes>& payloads) {
    Bytes chunk;
    for (const auto& payload : payloads) {
      auto record = FrameCodec::encode(payload);
      chunk.insert(chunk.end(), record.begin(), record.end());
    }
    on([&] { fake->completeRead(chunk); });
  }
  // The payloads the host has sent so far.
  std::vector<Bytes> hostSent() {
    // Lists what the host has handed over, including sends that have not completed yet, and takes
    // each send as one whole frame.
    return on([&] {
      std::vector<Bytes> payloads;
      for (const auto& sent : fake->sent()) {
        payloads.push_back(unframe(sent.bytes));
      }
      return payloads;
    });
  }

  // Hello, server hello and the sealed ClientAuth; leaves the link
  // authorizing (unless `signedTranscript` spoils the signature).
  Bytes sealedAuth(bool spoilSignature = false) {
    clientSends(client.makeHello());
    auto sent = hostSent();
    EXPECT_EQ(sent.size(), 1u);
    auto established = client.receive(sent.at(0), Fingerprint::of(hostKey.publicKey()));
    clientCipher.emplace(std::move(established.cipher));
    transcript = established.transcript;
    auto signedOver = transcript;
    if (spoilSignature) {
      // Only the copy that gets signed is changed. The cipher and the kept transcript stay right,
      // so the record opens at the host and fails on the signature alone.
      signedOver[0] ^= 1;
    }
    auto auth = ClientHandshake::makeAuth(deviceKey, "Phone", signedOver, std::nullopt);
    // Sealing uses up the client's next record number, so the result has to be sent before
    // anything sealed later.
    return clientCipher->seal(auth.encode());
  }

  void reachAuthorizing() {
    clientSends(sealedAuth());
    ASSERT_EQ(on([&] { return authorizations.size(); }), 1u);
  }

  TrustedDevice device() {
    auto now = TrustedDevice::Date::fromTimePoint(std::chrono::system_clock::now());
    return TrustedDevice{"Phone", Bytes(deviceKey.publicKey().begin(), deviceKey.publicKey().end()), now, now};
  }

  void admit() {
    // Takes a copy and leaves pending in place, so a verdict can still be given after the link has
    // closed.
    auto completion = on([&] { return pending; });
    completion(device());  // from the test thread: the link hops onto its queue
    settle();
  }

  // Opening moves the client's receive counter on, so a test has to open the verdict before it can
  // open a later record from the host.
  AuthResult clientOpensResult(const Bytes& sealed) { return AuthResult::decode(clientCipher->open(sealed)); }

  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("zelvo.test.hostlink");
  Ed25519PrivateKey hostKey = Ed25519PrivateKey::generate();
  Ed25519PrivateKey deviceKey = Ed25519PrivateKey::generate();
  ClientHandshake client;
  std::optional<SessionCipher> clientCipher;
  Sha256Digest transcript{};
  bool autoComplete = true;
  std::chrono::steady_clock::duration closeLinger = 2s;
  std::shared_ptr<FakeNetworkConnection> fake;
  std::shared_ptr<FramedConnection> framed;
  std::shared_ptr<HostLink> link;
  std::vector<ClientAuth> authorizations;
  HostLink::VerdictCompletion pending;
  int established = 0;
  std::vector<WireMessage> messages;
  std::vector<std::optional<LinkError>> closes;
};

TEST_F(HostLinkTest, AdmittedClientGetsTheVerdictThenMessagesFlowBothWays) {
  make();
  reachAuthorizing();
  EXPECT_EQ(on([&] { return authorizations[0].deviceName; }), "Phone");
  admit();
  ASSERT_EQ(established, 1);
  auto sent = hostSent();
  ASSERT_EQ(sent.size(), 2u);
  auto result = clientOpensResult(sent[1]);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.hostName, "Desk");
  EXPECT_EQ(result.sessionID, 7u);
  EXPECT_EQ(result.features, (std::vector<std::string>{"zoomRegions", "apps"}));
  auto admitted = on([&] { return link->device(); });
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->publicKey, device().publicKey);

  link->send(ping(5));
  clientSends(clientCipher->seal(ping(9).encoded()));
  settle();
  sent = hostSent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(WireMessage::decode(clientCipher->open(sent[2])), ping(5));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], ping(9));
  EXPECT_TRUE(closes.empty());
}

TEST_F(HostLinkTest, RefusalIsSealedAndTheConnectionEndsOnceItLeft) {
  autoComplete = false;
  make();
  reachAuthorizing();
  on([&] { fake->completeNextSend(); });  // the server hello
  auto completion = on([&] { return pending; });
  completion(AuthFailure::busy);
  settle();
  EXPECT_TRUE(closes.empty());  // not before the refusal left
  auto sent = hostSent();
  ASSERT_EQ(sent.size(), 2u);
  auto result = clientOpensResult(sent[1]);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, AuthFailure::busy);
  EXPECT_FALSE(result.features);
  // Completing the refusal's send is what lets the link end; until then closes had to stay empty.
  on([&] { fake->completeNextSend(); });
  settle();
  EXPECT_EQ(closes, std::vector<std::optional<LinkError>>{LinkError::trustRejected(AuthFailure::busy)});
  EXPECT_EQ(established, 0);
}

TEST_F(HostLinkTest, SignatureOverAnotherTranscriptIsRefusedWithoutAskingTheServer) {
  make();
  clientSends(sealedAuth(true));
  settle();
  EXPECT_TRUE(authorizations.empty());
  auto sent = hostSent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(clientOpensResult(sent[1]).reason, AuthFailure::badSignature);
  EXPECT_EQ(closes, std::vector<std::optional<LinkError>>{LinkError::trustRejected(AuthFailure::badSignature)});
}

TEST_F(HostLinkTest, FramesAfterARefusalInTheSameReadAreDropped) {
  make();
  auto spoiled = sealedAuth(true);
  auto auth = ClientHandshake::makeAuth(deviceKey, "Phone", transcript, std::nullopt);
  // Sealed right after the spoiled record, so it carries the next number and would open and verify
  // if the link still looked at it.
  auto second = clientCipher->seal(auth.encode());
  clientSendsTogether({spoiled, second});
  settle();
  // The second, valid authentication neither reaches the server nor
  // changes the outcome.
  EXPECT_TRUE(authorizations.empty());
  EXPECT_EQ(closes, std::vector<std::optional<LinkError>>{LinkError::trustRejected(AuthFailure::badSignature)});
}

TEST_F(HostLinkTest, HelloOfAnotherVersionIsAProtocolErrorWithoutAnAnswer) {
  make();
  // Key and nonce have the proper 32 bytes, which leaves the version as the one thing wrong.
  ClientHello hello{2, Bytes(32, 9), Bytes(32, 1)};
  clientSends(hello.encode());
  settle();
  EXPECT_TRUE(hostSent().empty());
  ASSERT_EQ(closes.size(), 1u);
  ASSERT_TRUE(closes[0] && closes[0]->as<LinkError::ProtocolError>());
}

TEST_F(HostLinkTest, FrameWhileAuthorizingIsDroppedUnopened) {
  make();
  reachAuthorizing();
  // Opening it would advance (and here fail) the receive counter.
  clientSends(Bytes(40, 0xAB));
  settle();
  EXPECT_TRUE(closes.empty());
  admit();
  EXPECT_EQ(established, 1);
  // This record opens only if the dropped frame left the host's receive counter where it was.
  clientSends(clientCipher->seal(ping(1).encoded()));
  settle();
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(HostLinkTest, VerdictAfterTheLinkClosedDoesNothing) {
  make();
  reachAuthorizing();
  link->close(CloseReason::hostStopped);
  settle();
  ASSERT_EQ(closes, std::vector<std::optional<LinkError>>{LinkError::closed(CloseReason::hostStopped)});
  admit();
  EXPECT_EQ(established, 0);
  // The one send is the server hello; neither the close before establishment nor the late verdict
  // sent anything.
  EXPECT_EQ(hostSent().size(), 1u);
}

TEST_F(HostLinkTest, AdmissionThatIsNoLongerConfirmedIsRefused) {
  make();
  // Asked once the verdict has arrived, as a last check before the link is established. Returning
  // false turns the admission into a refusal with unknownDevice, which the client receives sealed.
  on([&] { link->confirmAdmission = [](const TrustedDevice&) { return false; }; });
  reachAuthorizing();
  admit();
  EXPECT_EQ(established, 0);
  auto sent = hostSent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(clientOpensResult(sent[1]).reason, AuthFailure::unknownDevice);
  EXPECT_EQ(closes, std::vector<std::optional<LinkError>>{LinkError::trustRejected(AuthFailure::unknownDevice)});
}

TEST_F(HostLinkTest, SilentClientTimesOut) {
  make(30ms);
  on([&] {});
  // Polls for at most 400 * 5 ms = 2 s and stops as soon as an end is reported, so the usual run
  // takes little more than the 30 ms deadline.
  for (int i = 0; i < 400 && on([&] { return closes.empty(); }); ++i) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(closes, std::vector<std::optional<LinkError>>{LinkError::timeout()});
}

TEST_F(HostLinkTest, DeadlineAfterEstablishmentDoesNothing) {
  // Long enough for a loaded machine to finish the handshake first.
  make(1s);
  reachAuthorizing();
  admit();
  ASSERT_EQ(established, 1);
  // Sleeps past the 1 s deadline given to make(), so a timer that still acted on the link would
  // have shown up in closes.
  std::this_thread::sleep_for(1200ms);
  settle();
  EXPECT_TRUE(closes.empty());
}

TEST_F(HostLinkTest, ClientsCloseMessageEndsTheLinkWithItsReason) {
  make();
  reachAuthorizing();
  admit();
  clientSends(
      clientCipher->seal(WireMessage(ControlMessage(ControlMessage::Close{CloseReason::hostStopped})).encoded()));
  settle();
  // The link handles the close message itself and does not pass it on to onMessage.
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(closes, std::vector<std::optional<LinkError>>{LinkError::closed(CloseReason::hostStopped)});
}

TEST_F(HostLinkTest, BeforeEstablishmentSendIsDroppedAndCloseIsImmediate) {
  make();
  clientSends(client.makeHello());
  // The link has answered the hello but has no authentication yet. The ping is dropped rather than
  // kept for later, and the close goes out without a message to the client.
  link->send(ping(1));
  link->close(CloseReason::revoked);
  settle();
  EXPECT_EQ(hostSent().size(), 1u);  // the server hello only
  EXPECT_EQ(closes, std::vector<std::optional<LinkError>>{LinkError::closed(CloseReason::revoked)});
}

TEST_F(HostLinkTest, CloseWhenEstablishedSendsTheCloseMessageFirst) {
  autoComplete = false;
  make();
  reachAuthorizing();
  admit();
  // Completes the server hello and the verdict, until no send is waiting, so that the close
  // message is the next one to complete.
  on([&] {
    while (fake->completeNextSend()) {
    }
  });
  link->close(CloseReason::replaced);
  settle();
  EXPECT_TRUE(closes.empty());
  auto sent = hostSent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(clientOpensResult(sent[1]).ok);
  EXPECT_EQ(WireMessage::decode(clientCipher->open(sent[2])),
            WireMessage(ControlMessage(ControlMessage::Close{CloseReason::replaced})));
  on([&] { fake->completeNextSend(); });
  settle();
  EXPECT_EQ(closes, std::vector<std::optional<LinkError>>{LinkError::closed(CloseReason::replaced)});
}

// Waits, on the queue, until the condition holds (false after 20 s).
template <typename Queue, typename Condition>
bool awaitOn(Queue& queue, Condition condition) {
  const auto limit = std::chrono::steady_clock::now() + 20s;
  // The condition runs on the queue, so it can read what the callbacks write there without a lock.
  while (!queue->sync(condition)) {
    if (std::chrono::steady_clock::now() > limit) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

TEST_F(HostLinkTest, CloseStopsDeliveryAtOnceAndEndsEvenIfTheCloseMessageNeverLeaves) {
  // No send completes in this test, so the close message cannot leave. The link has to end by
  // itself once closeLinger has passed, and the connection is cancelled exactly once.
  autoComplete = false;  // a client that has stopped reading
  closeLinger = 100ms;
  make();
  reachAuthorizing();
  admit();
  int endings = 0;
  on([&] {
    // onEnding reports the decision to close, while onClosed reports the end itself: here the
    // first has fired at a point where closes is still empty.
    link->onEnding = [&](const std::shared_ptr<HostLink>&, CloseReason) { ++endings; };
    link->close(CloseReason::revoked);
  });
  settle();
  EXPECT_EQ(endings, 1);
  // A message that arrives while the close message waits is not delivered.
  Bytes record;
  for (const auto& piece : SealedMessages::seal(*clientCipher, ping(1))) {
    record.insert(record.end(), piece.begin(), piece.end());
  }
  clientSends(record);
  EXPECT_TRUE(on([&] { return messages.empty() && closes.empty(); }));
  // A second decision changes nothing; the first reason stands.
  link->close(CloseReason::hostStopped);
  ASSERT_TRUE(awaitOn(queue, [&] { return !closes.empty(); }));
  EXPECT_EQ(closes, std::vector<std::optional<LinkError>>{LinkError::closed(CloseReason::revoked)});
  EXPECT_EQ(endings, 1);
  EXPECT_EQ(on([&] { return fake->cancels(); }), 1);
  EXPECT_TRUE(on([&] { return messages.empty(); }));
}

TEST_F(HostLinkTest, OnlyALinkStillAwaitingItsHelloCanBeEvicted) {
  make();
  clientSends(client.makeHello());
  // Answering the hello has moved the link on to waiting for the authentication, so the call
  // returns false and ends nothing. The fresh link below is still at the first step and ends as a
  // timeout.
  EXPECT_FALSE(on([&] { return link->endIfAwaitingHello(); }));
  EXPECT_TRUE(on([&] { return closes.empty(); }));

  make();  // a fresh link that has heard nothing
  EXPECT_TRUE(on([&] { return link->endIfAwaitingHello(); }));
  EXPECT_EQ(closes, std::vector<std::optional<LinkError>>{LinkError::timeout()});
}

TEST_F(HostLinkTest, CoincidingEndsAreReportedOnceAndMessagesStop) {
  make(1s);
  reachAuthorizing();
  admit();
  // All three ends fall into one queue job, so no other job can run between them. The close has
  // not finished when the unreadable record arrives, and the protocol error is the end that gets
  // reported; the later finish adds nothing.
  on([&] {
    link->onMessage = [&](WireMessage) { ADD_FAILURE() << "message after the end"; };
    link->close(CloseReason::userDisconnected);
    fake->completeRead(FrameCodec::encode(Bytes(30, 1)));  // does not open: protocol error
    framed->finish(LinkError::timeout());
  });
  // Past the handshake deadline too: it must not report a second end.
  std::this_thread::sleep_for(1200ms);
  settle();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_TRUE(closes[0] && closes[0]->as<LinkError::ProtocolError>());
  on([&] { EXPECT_FALSE(link->onMessage); });
}

// A picture of megabytes is sealed a slice at a time, whether its bytes were
// made on the link's queue or aside: a ping that arrives meanwhile is
// handled before the picture has been handed to the connection. The pong
// and the close given then still leave after the picture (the cipher
// numbers the records), and the client opens all three in order, byte for
// byte.
struct LargeSendCase {
  const char* name;
  std::function<void(HostLink&, WireMessage)> send;
};

TEST_F(HostLinkTest, PingsAreHandledWhileAPictureIsSealedAndRecordsKeepTheirOrder) {
  const LargeSendCase cases[] = {
      {"made on the link's queue", [](HostLink& link, WireMessage message) { link.send(std::move(message)); }},
      {"made aside",
       [](HostLink& link, WireMessage message) { link.sendEncoded(WireMessage::encodeParts(std::move(message))); }},
  };
  Bytes picture(6'000'000);
  for (std::size_t i = 0; i < picture.size(); ++i) {
    // Spreads the values so that a lost or swapped slice would change the picture: the first three
    // bytes are 0, 187 and 119.
    picture[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  }
  const WireMessage clipboard(ControlMessage(ControlMessage::Clipboard{std::nullopt, picture, false}));
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    make();
    reachAuthorizing();
    admit();
    ASSERT_EQ(established, 1);
    std::optional<std::size_t> sentWhenPinged;
    on([&] {
      link->onMessage = [&](WireMessage message) {
        // Two sends, the server hello and the verdict, mean that the picture had not been handed
        // over yet; three would mean that the ping had waited for it.
        sentWhenPinged = fake->sent().size();
        const auto& ping = std::get<ControlMessage::Ping>(std::get<ControlMessage>(message));
        link->send(WireMessage(ControlMessage(ControlMessage::Pong{ping.value})));
        link->close(CloseReason::hostStopped);
      };
    });
    // The picture's send and the ping's arrival wait in this order on the
    // held queue.
    std::promise<void> release;
    // Blocks the queue until release is set, so that the picture's send and the ping's read are
    // both queued before either runs. share() makes the future copyable, and with it the lambda
    // that holds it.
    queue->post([held = release.get_future().share()] { held.wait(); });
    t.send(*link, clipboard);
    queue->post(
        [&, record = FrameCodec::encode(clientCipher->seal(ping(41).encoded()))] { fake->completeRead(record); });
    release.set_value();
    ASSERT_TRUE(awaitOn(queue, [&] { return !closes.empty(); }));

    EXPECT_EQ(sentWhenPinged, 2u) << "the ping waited for the whole picture";
    const auto sent = hostSent();
    // The server hello, the verdict, the picture as a single send, the pong and the close message.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_TRUE(clientOpensResult(sent[1]).ok);
    EXPECT_EQ(WireMessage::decode(clientCipher->open(sent[2])), clipboard);
    EXPECT_EQ(WireMessage::decode(clientCipher->open(sent[3])), WireMessage(ControlMessage(ControlMessage::Pong{41})));
    EXPECT_EQ(WireMessage::decode(clientCipher->open(sent[4])),
              WireMessage(ControlMessage(ControlMessage::Close{CloseReason::hostStopped})));
    EXPECT_EQ(closes, std::vector<std::optional<LinkError>>{LinkError::closed(CloseReason::hostStopped)});

    // The link's onMessage refers to variables of this pass of the loop, so the link has to be
    // gone before they are.
    on([&] {
      link.reset();
      framed.reset();
      fake.reset();
    });
    client = ClientHandshake();
    clientCipher.reset();
    // reachAuthorizing() expects exactly one authorization, and the wait for the end looks for a
    // non-empty closes, so leftovers from the first case would spoil the second.
    authorizations.clear();
    established = 0;
    closes.clear();
  }
}

}  // namespace
}  // namespace zelvo
