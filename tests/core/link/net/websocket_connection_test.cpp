/*
 * Drives WebSocket clients against servers on loopback and checks how each connection ends. In the
 * fixture tests, connect() wraps the client in a FramedConnection on a serial queue, a probe
 * records its events, and the test thread waits for the close before it looks at the recorded
 * error and the relay's counts. The last test uses the bare NetworkConnection with a peer that
 * does not read while writes queue up, to show that cancel still finishes them. Connection objects
 * are created, started and released on the queue, so the test thread reaches them through
 * queue->sync().
 */
#include "core/link/net/websocket_connection.h"

#include "core/link/framed_connection.h"
#include "core/link/url.h"
#include "core/protocol/serial_queue.h"
#include "tests/core/link/net/framed_probe.h"
#include "tests/core/link/net/socket_drain.h"
#include "tests/support/local_relay.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>
#include <sys/time.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelvo {
namespace {

// 8,388,608, passed to each FramedConnection the fixture creates.
constexpr std::int64_t limit = 8 * 1024 * 1024;

class WebSocketConnectionTest : public ::testing::Test {
protected:
  ~WebSocketConnectionTest() override {
    // Drops the fixture's reference on the queue while the probe still exists. Members die in
    // reverse order, so without this the connection would be released on the test thread, after
    // the probe attached to it was gone.
    queue->sync([&] { framed.reset(); });
  }

  void connect(const std::string& address, WebSocketOptions options, bool waitForRelayReady) {
    // A failed ASSERT inside this lambda leaves just the lambda: connect() still returns, with
    // framed unset.
    queue->sync([&] {
      auto url = Url::parse(address);
      ASSERT_TRUE(url);
      framed = FramedConnection::create(makeWebSocketConnection(queue->executor(), *url, options), queue,
                                        waitForRelayReady, limit);
      // Attached before start(), so that no event can come before the probe listens.
      probe.attach(*framed);
      framed->start();
    });
  }

  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("zelvo.test.ws");
  std::shared_ptr<FramedConnection> framed;
  FramedProbe probe;
};

// Reaching the relay's client socket for a host that is not online: the
// relay closes with its own code, which only arrives over a working
// (and, for wss, verified) WebSocket.
TEST_F(WebSocketConnectionTest, PlainSocketSeesTheRelaysCloseCode) {
  LocalRelay relay;
  connect(relay.base() + "/v1/c/nobody", {}, true);
  // An ASSERT, not an EXPECT, because front() on an empty list of closes would be undefined.
  ASSERT_TRUE(probe.waitClosed());
  EXPECT_EQ(probe.closes().front(), LinkError::hostUnreachable("relay closed"));
  EXPECT_EQ(probe.readies(), 0);
  EXPECT_EQ(relay.stats().clientsRefused, 1);
}

TEST_F(WebSocketConnectionTest, SecureSocketVerifiesTheRelayWithTheTrustedAuthority) {
  auto certificate = TestCertificate::generate();
  LocalRelay relay(certificate);
  WebSocketOptions options;
  // Makes the freshly generated authority known to the client. The UnknownAuthority case below
  // leaves this out and is refused.
  options.extraCertificateAuthorities = certificate.authorityPem;
  connect(relay.base() + "/v1/c/nobody", options, true);
  ASSERT_TRUE(probe.waitClosed());
  EXPECT_EQ(probe.closes().front(), LinkError::hostUnreachable("relay closed"));
  EXPECT_EQ(relay.stats().clientsRefused, 1);
}

struct TlsRefusalCase {
  std::string name;
  std::string certificateAddress;
  bool trustAuthority;
};

// Takes the fixture from one base and GetParam() from the other; TestWithParam would bring in a
// second ::testing::Test.
class WebSocketTlsRefusalTest : public WebSocketConnectionTest, public ::testing::WithParamInterface<TlsRefusalCase> {};

TEST_P(WebSocketTlsRefusalTest, RefusesAnUnverifiedRelay) {
  auto certificate = TestCertificate::generate(GetParam().certificateAddress);
  LocalRelay relay(certificate);
  WebSocketOptions options;
  if (GetParam().trustAuthority) {
    options.extraCertificateAuthorities = certificate.authorityPem;
  }
  connect(relay.base() + "/v1/c/nobody", options, true);
  ASSERT_TRUE(probe.waitClosed());
  // Held in a local so that the reference to its first element stays valid for the checks below.
  const auto closes = probe.closes();
  const auto& error = closes.front();
  ASSERT_TRUE(error && error->as<LinkError::HostUnreachable>());
  // "relay closed" is the detail of a close that came over an open WebSocket. Any other detail,
  // with no client socket counted at the relay, places the failure before the upgrade.
  EXPECT_NE(error->as<LinkError::HostUnreachable>()->detail, "relay closed");
  EXPECT_EQ(relay.stats().clientSockets, 0);
}

INSTANTIATE_TEST_SUITE_P(Tls, WebSocketTlsRefusalTest,
                         ::testing::Values(TlsRefusalCase{"UnknownAuthority", "127.0.0.1", false},
                                           TlsRefusalCase{"CertificateForAnotherAddress", "127.0.0.2", true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(WebSocketConnectionTest, NothingListeningMeansNotSharing) {
  std::uint16_t port;
  {
    // The relay lives for this block alone, which leaves a port number that was just in use and
    // now has no listener.
    LocalRelay relay;
    port = relay.port();
  }
  connect("ws://127.0.0.1:" + std::to_string(port) + "/v1/c/x", {}, true);
  ASSERT_TRUE(probe.waitClosed());
  EXPECT_EQ(probe.closes().front(), LinkError::hostUnreachable("not sharing"));
}

// A WebSocket server on loopback that completes the upgrade and then never
// reads again, so that what the client sends piles up in its write queue.
class UnreadWebSocketPeer {
public:
  // Port 0 lets the system pick a free port, which url() reads back. The acceptor listens from
  // here on, so a client may connect before acceptAndUpgrade() is called.
  UnreadWebSocketPeer()
      : acceptor_(context_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {}

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1/c/x"; }

  // Accepts the client and answers its upgrade request.
  void acceptAndUpgrade() {
    socket_.emplace(acceptor_.accept());
    std::string request;
    char byte;
    // Reads byte by byte to stop exactly at the blank line that ends the request, leaving later
    // frames in the socket.
    while (request.find("\r\n\r\n") == std::string::npos &&
           boost::asio::read(*socket_, boost::asio::buffer(&byte, 1)) == 1) {
      request.push_back(byte);
    }
    const std::string header = "Sec-WebSocket-Key: ";
    auto start = request.find(header) + header.size();
    auto key = request.substr(start, request.find("\r\n", start) - start);
    // RFC 6455 has the server append this fixed text to the client's key and return the base64 of
    // the SHA-1; a client must reject any other answer.
    key += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    // The 20 digest bytes become 28 characters and a terminating NUL, so the buffer can be read as
    // a C string.
    unsigned char accept[64] = {};
    EVP_EncodeBlock(accept, digest, SHA_DIGEST_LENGTH);
    boost::asio::write(*socket_, boost::asio::buffer("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                                     "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                                                     std::string(reinterpret_cast<char*>(accept)) + "\r\n\r\n"));
  }

  // Reads what was sent until the connection ends; false when it does not
  // end within 20 s.
  bool seesTheEnd() { return testing::drainsUntilClosed(socket_->native_handle(), std::chrono::seconds(20)); }

private:
  // Declared first so that it outlives the acceptor and the socket, which use it.
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::optional<boost::asio::ip::tcp::socket> socket_;
};

TEST(WebSocketWriteQueueTest, CancelClosesWithinTheLingerEvenWithWritesPending) {
  auto queue = std::make_shared<SerialQueue>("zelvo.test.ws.unread");
  UnreadWebSocketPeer peer;
  WebSocketOptions options;
  options.closeLinger = std::chrono::milliseconds(100);
  std::shared_ptr<NetworkConnection> connection;
  std::vector<NetworkConnection::StateKind> states;
  std::vector<std::optional<ConnectionError>> results;
  queue->sync([&] {
    connection = makeWebSocketConnection(queue->executor(), *Url::parse(peer.url()), options);
    connection->setStateHandler([&](const NetworkConnection::State& state) { states.push_back(state.kind); });
    connection->start();
    // Queued before the socket is open: they leave once it is.
    for (int i = 0; i < 12; ++i) {
      // Twelve records of 1 MiB are meant to exceed what the socket buffers take while the peer
      // reads nothing, so that some are still pending at the cancel.
      connection->sendRecord(Bytes(1024 * 1024, 3),
                             [&](std::optional<ConnectionError> error) { results.push_back(error); });
    }
  });
  // Blocks the test thread, not the queue, which has to stay free to run the client's side of the
  // handshake.
  peer.acceptAndUpgrade();
  // Evaluates the condition on the queue, where the handlers fill states and results, so the
  // vectors are not read while being changed. Gives up after 20 s.
  auto await = [&](auto condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!queue->sync(condition)) {
      if (std::chrono::steady_clock::now() > limit) {
        return false;
      }
      std::this_thread::yield();
    }
    return true;
  };
  ASSERT_TRUE(await(
      [&] { return std::find(states.begin(), states.end(), NetworkConnection::StateKind::ready) != states.end(); }));
  queue->sync([&] { connection->cancel(); });
  ASSERT_TRUE(await([&] { return results.size() == 12; })) << "writes still pending";
  // An error in the last result shows that cancel ended the write, rather than all the data having
  // left.
  EXPECT_TRUE(queue->sync([&] { return results.back().has_value(); }));
  // The peer starts reading here, after the results are in; reading earlier would have let the
  // pending writes drain.
  EXPECT_TRUE(peer.seesTheEnd()) << "the socket was never closed";
  queue->sync([&] { connection.reset(); });
}

}  // namespace
}  // namespace zelvo
