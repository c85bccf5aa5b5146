#include "core/link/net/websocket_connection.h"

#include "core/link/framed_connection.h"
#include "core/link/url.h"
#include "core/protocol/serial_queue.h"
#include "tests/core/link/net/framed_probe.h"
#include "tests/support/local_relay.h"

#include <gtest/gtest.h>

#include <memory>

namespace zelvo {
namespace {

constexpr std::int64_t limit = 8 * 1024 * 1024;

class WebSocketConnectionTest : public ::testing::Test {
protected:
  ~WebSocketConnectionTest() override {
    queue->sync([&] { framed.reset(); });
  }

  void connect(const std::string& address, WebSocketOptions options, bool waitForRelayReady) {
    queue->sync([&] {
      auto url = Url::parse(address);
      ASSERT_TRUE(url);
      framed = FramedConnection::create(makeWebSocketConnection(queue->executor(), *url, options),
                                        queue, waitForRelayReady, limit);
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
  ASSERT_TRUE(probe.waitClosed());
  EXPECT_EQ(probe.closes().front(), LinkError::hostUnreachable("relay closed"));
  EXPECT_EQ(probe.readies(), 0);
  EXPECT_EQ(relay.stats().clientsRefused, 1);
}

TEST_F(WebSocketConnectionTest, SecureSocketVerifiesTheRelayWithTheTrustedAuthority) {
  auto certificate = TestCertificate::generate();
  LocalRelay relay(certificate);
  WebSocketOptions options;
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

class WebSocketTlsRefusalTest : public WebSocketConnectionTest,
                                public ::testing::WithParamInterface<TlsRefusalCase> {};

TEST_P(WebSocketTlsRefusalTest, RefusesAnUnverifiedRelay) {
  auto certificate = TestCertificate::generate(GetParam().certificateAddress);
  LocalRelay relay(certificate);
  WebSocketOptions options;
  if (GetParam().trustAuthority) {
    options.extraCertificateAuthorities = certificate.authorityPem;
  }
  connect(relay.base() + "/v1/c/nobody", options, true);
  ASSERT_TRUE(probe.waitClosed());
  const auto closes = probe.closes();
  const auto& error = closes.front();
  ASSERT_TRUE(error && error->as<LinkError::HostUnreachable>());
  EXPECT_NE(error->as<LinkError::HostUnreachable>()->detail, "relay closed");
  EXPECT_EQ(relay.stats().clientSockets, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Tls, WebSocketTlsRefusalTest,
    ::testing::Values(TlsRefusalCase{"UnknownAuthority", "127.0.0.1", false},
                      TlsRefusalCase{"CertificateForAnotherAddress", "127.0.0.2", true}),
    [](const auto& info) { return info.param.name; });

TEST_F(WebSocketConnectionTest, NothingListeningMeansNotSharing) {
  std::uint16_t port;
  {
    LocalRelay relay;
    port = relay.port();
  }
  connect("ws://127.0.0.1:" + std::to_string(port) + "/v1/c/x", {}, true);
  ASSERT_TRUE(probe.waitClosed());
  EXPECT_EQ(probe.closes().front(), LinkError::hostUnreachable("not sharing"));
}

}  // namespace
}  // namespace zelvo
