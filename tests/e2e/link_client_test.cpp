/*
 * Runs the link client against a host whose every answer the test chooses, to check what the
 * client reports and what it puts on the wire. The usual order is the client's hello, the host's
 * hello, the sealed auth, then the sealed result; each test stops or bends this sequence at one
 * step. The host side works on its own queue, while the test thread waits on the probe's frames
 * and the client's event log. The last test uses a local relay and a real host server instead.
 */
#include "tests/e2e/link_peers.h"

#include "core/link/net/tcp_connection.h"
#include "core/link/server_handshake.h"
#include "core/protocol/control_message.h"
#include "core/protocol/zelvo_protocol.h"
#include "tests/core/link/net/framed_probe.h"
#include "tests/support/local_relay.h"

#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace zelvo {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;

// A host played by the test: it accepts one connection and answers frame by
// frame as the test decides.
class ScriptedHost {
public:
  ScriptedHost() {
    // Done on the queue and waited for, so that the port is bound before a test asks for route().
    queue->sync([&] {
      // Port 0 lets the system pick a free port, which route() then reads back.
      acceptor.emplace(queue->executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      acceptor->async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
        // Dropping the acceptor ends a pending accept with an error, so this path must not touch
        // the host's members.
        if (error) {
          return;
        }
        framed = FramedConnection::create(TcpConnection::accepted(std::move(socket), {}), queue, false,
                                          HostServer::maxIncomingFrame);
        // Attached before the start, so that the first frame already finds the probe.
        probe.attach(*framed);
        framed->start();
      });
    });
  }
  ~ScriptedHost() {
    // The connection and the acceptor are released on the queue that runs their handlers, so no
    // handler is halfway through using them.
    queue->sync([&] {
      framed.reset();
      acceptor.reset();
    });
  }

  Route route() const { return Route::host("127.0.0.1", acceptor->local_endpoint().port()); }
  std::string fingerprint() const { return Fingerprint::of(identity.publicKey()); }

  // Answers the client's hello; returns the handshake result.
  void answerHello() {
    // The client's hello also proves that the connection was accepted, so `framed` is set by the
    // time the answer is sent.
    ASSERT_TRUE(probe.waitFrames(1));
    auto result = ServerHandshake::respond(probe.frames()[0], identity);
    // readAuth, sendSealed and admit all need this cipher, so answerHello has to come before them.
    cipher.emplace(std::move(result.cipher));
    send(result.serverHello);
  }
  ClientAuth readAuth() {
    // Two frames in total: the hello, in the clear, and the auth, the first one that needs the
    // cipher.
    EXPECT_TRUE(probe.waitFrames(2));
    return ClientAuth::decode(cipher->open(probe.frames()[1]));
  }
  void sendSealed(const Bytes& plaintext) { send(cipher->seal(plaintext)); }
  // Needs an accepted connection; the tests make sure of it by waiting for a frame from the client
  // first.
  void send(Bytes payload) {
    queue->sync([&] { framed->send(std::move(payload), nullptr); });
  }
  void admit() {
    AuthResult result;
    result.ok = true;
    result.hostName = "Scripted";
    // Shows up in the client's log as "established:9".
    result.sessionID = 9;
    result.features = std::vector<std::string>{};
    sendSealed(result.encode());
  }

  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("zelvo.test.scripted");
  Ed25519PrivateKey identity = Ed25519PrivateKey::generate();
  std::optional<tcp::acceptor> acceptor;
  std::shared_ptr<FramedConnection> framed;
  FramedProbe probe;
  std::optional<SessionCipher> cipher;
};

WireMessage control(ControlMessage message) { return WireMessage(std::move(message)); }

TEST(LinkClientScriptTest, RefusalWithoutAReasonMeansUnknownDevice) {
  ScriptedHost host;
  TestClient client(host.route(), clientConfig(Ed25519PrivateKey::generate(), host.fingerprint()));
  client.start();
  host.answerHello();
  host.readAuth();
  AuthResult refusal;
  refusal.ok = false;
  refusal.hostName = "Scripted";
  // The reason is left unset, and the client itself has to turn that into unknownDevice.
  host.sendSealed(refusal.encode());
  EXPECT_TRUE(client.log.waitFor("closed:trustRejected(unknownDevice)"));
}

TEST(LinkClientScriptTest, HostHelloOfAnotherVersionIsIncompatible) {
  ScriptedHost host;
  TestClient client(host.route(), clientConfig(Ed25519PrivateKey::generate(), host.fingerprint()));
  client.start();
  ASSERT_TRUE(host.probe.waitFrames(1));
  // The version is 2 and the key is the host's own, so a wrong identity cannot be the cause of the
  // refusal. The other fields are filler, and the client must name the version rather than
  // complain about them.
  ServerHello hello{2, Bytes(32, 1), Bytes(host.identity.publicKey().begin(), host.identity.publicKey().end()),
                    Bytes(64, 0)};
  host.send(hello.encode());
  EXPECT_TRUE(client.log.waitFor("closed:incompatibleVersion"));
}

TEST(LinkClientScriptTest, LongDeviceNameReachesTheHostCutTo64Characters) {
  ScriptedHost host;
  // Six characters over the limit of 64; the client shortens the name and still connects.
  std::string name(70, 'n');
  TestClient client(host.route(), clientConfig(Ed25519PrivateKey::generate(), host.fingerprint(), name));
  client.start();
  host.answerHello();
  EXPECT_EQ(host.readAuth().deviceName, std::string(64, 'n'));
}

TEST(LinkClientScriptTest, EstablishedClientDeliversMessagesButNotTheHostsClose) {
  ScriptedHost host;
  TestClient client(host.route(), clientConfig(Ed25519PrivateKey::generate(), host.fingerprint()));
  client.start();
  // Sent before establishment: dropped, never reaches the host.
  client.link->send(control(ControlMessage(ControlMessage::Ping{1})));
  host.answerHello();
  host.readAuth();
  host.admit();
  ASSERT_TRUE(client.log.waitFor("established:9"));
  // Hello and auth only; a ping that had slipped through or been queued would make it three.
  EXPECT_EQ(host.probe.frames().size(), 2u);

  host.sendSealed(control(ControlMessage(ControlMessage::Ping{2})).encoded());
  ASSERT_TRUE(client.log.waitFor("message:ping"));
  host.sendSealed(control(ControlMessage(ControlMessage::Close{CloseReason::displayRemoved})).encoded());
  ASSERT_TRUE(client.log.waitFor("closed:closed(displayRemoved)"));
  // The exact list shows that the host's close is reported as the end and not also as a message.
  EXPECT_EQ(client.log.events(),
            (std::vector<std::string>{"established:9", "message:ping", "closed:closed(displayRemoved)"}));
}

TEST(LinkClientScriptTest, CloseBeforeEstablishmentEndsAtOnceAndSendsNothing) {
  ScriptedHost host;
  TestClient client(host.route(), clientConfig(Ed25519PrivateKey::generate(), host.fingerprint()));
  client.start();
  // Waiting for the hello puts the close in the middle of the handshake, with the host's answer
  // still outstanding.
  ASSERT_TRUE(host.probe.waitFrames(1));
  client.link->close(CloseReason::userDisconnected);
  ASSERT_TRUE(client.log.waitFor("closed:closed(userDisconnected)"));
  // Once the connection has closed no further frame can arrive, so the count below is final.
  ASSERT_TRUE(host.probe.waitClosed());
  EXPECT_EQ(host.probe.frames().size(), 1u);  // the hello only
}

TEST(LinkClientScriptTest, CloseWhenEstablishedTellsTheHostTheReason) {
  ScriptedHost host;
  TestClient client(host.route(), clientConfig(Ed25519PrivateKey::generate(), host.fingerprint()));
  client.start();
  host.answerHello();
  host.readAuth();
  host.admit();
  ASSERT_TRUE(client.log.waitFor("established:9"));
  client.link->close(CloseReason::userDisconnected);
  // The third frame, after hello and auth, is the sealed close. The client reports its own end as
  // well, with the same reason.
  ASSERT_TRUE(host.probe.waitFrames(3));
  EXPECT_EQ(WireMessage::decode(host.cipher->open(host.probe.frames()[2])),
            control(ControlMessage(ControlMessage::Close{CloseReason::userDisconnected})));
  EXPECT_TRUE(client.log.waitFor("closed:closed(userDisconnected)"));
}

TEST(LinkClientScriptTest, SilentHostTimesOutAndNothingFollowsTheEnd) {
  ScriptedHost host;
  TestClient client(host.route(), clientConfig(Ed25519PrivateKey::generate(), host.fingerprint()));
  // The host accepts the connection but never answers the hello, so only this limit can end the
  // attempt.
  client.start(300ms);
  EXPECT_TRUE(client.log.waitFor("closed:timeout"));
  // Leaves time for a late second event, which the count would then reveal.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(client.log.events().size(), 1u);
}

TEST(LinkClientScriptTest, RelayThatNeverReportsTheHostMeansNoAnswer) {
  LocalRelay relay;
  auto knobs = relay.knobs();
  knobs.ignoreClients = true;  // the socket is accepted, the host never told
  relay.setKnobs(knobs);
  auto settings = testSettings({relay.base()});
  TestHost host(settings);
  host.server->startRelay();
  // The host must be online first, or the client could fail merely because the relay does not know
  // it.
  ASSERT_TRUE(host.log.waitFor("relay:online"));
  // Kept short so that the missing report ends the attempt quickly.
  settings.timings.relayReadyTimeout = 300ms;
  TestClient client(Route::relay(host.fingerprint()), clientConfig(Ed25519PrivateKey::generate(), host.fingerprint()),
                    settings);
  client.start();
  EXPECT_TRUE(client.log.waitFor("closed:hostUnreachable(no answer)"));
  // The client did reach the relay, and did so once: it made no second attempt.
  EXPECT_EQ(relay.stats().clientSockets, 1);
}

}  // namespace
}  // namespace zelvo
