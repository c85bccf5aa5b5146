#include "core/link/net/tcp_connection.h"

#include "core/link/framed_connection.h"
#include "core/protocol/serial_queue.h"
#include "tests/core/link/net/framed_probe.h"

#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace zelvo {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::int64_t limit = 8 * 1024 * 1024;

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 9));
  }
  return bytes;
}

// A listener on loopback, and both ends of one connection as framed
// connections on one queue.
class TcpPairTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto accepted = std::make_shared<std::promise<void>>();
    queue->sync([&] {
      acceptor.emplace(queue->executor(), tcp::endpoint(asio::ip::make_address(address), 0));
      acceptor->async_accept([this, accepted](const boost::system::error_code& error,
                                              tcp::socket socket) {
        if (!error) {
          server = FramedConnection::create(TcpConnection::accepted(std::move(socket), {}), queue,
                                            false, limit);
          serverProbe.attach(*server);
          server->start();
        }
        accepted->set_value();
      });
      client = FramedConnection::create(
          TcpConnection::outgoing(queue->executor(), address, acceptor->local_endpoint().port(), {}),
          queue, false, limit);
      clientProbe.attach(*client);
      client->start();
    });
    ASSERT_EQ(accepted->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_TRUE(clientProbe.waitReady());
    ASSERT_TRUE(serverProbe.waitReady());
  }

  void TearDown() override {
    queue->sync([&] {
      client.reset();
      server.reset();
      acceptor.reset();
    });
  }

  std::string address = "127.0.0.1";
  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("zelvo.test.tcp");
  std::optional<tcp::acceptor> acceptor;
  std::shared_ptr<FramedConnection> client;
  std::shared_ptr<FramedConnection> server;
  FramedProbe clientProbe;
  FramedProbe serverProbe;
};

TEST_F(TcpPairTest, CarriesSmallAndLargeFramesBothWaysInOrder) {
  // Payloads of more than one piece go out as one gathered record; the big
  // ones cannot leave in one write, so writes resume inside a piece.
  const std::vector<std::vector<Bytes>> sends = {
      {bytesFrom("hello")},
      {Bytes{}},
      {pattern(3 * 1024 * 1024 + 7, 1)},
      {pattern(26, 3), pattern(2 * 1024 * 1024 + 5, 4), pattern(16, 5)},
      {pattern(100 * 1024, 2)},
      {bytesFrom("ab"), Bytes{}, bytesFrom("c")},
  };
  std::vector<Bytes> payloads;
  queue->sync([&] {
    for (const auto& pieces : sends) {
      Bytes joined;
      for (const auto& piece : pieces) {
        joined.insert(joined.end(), piece.begin(), piece.end());
      }
      payloads.push_back(joined);
      if (pieces.size() == 1) {
        client->send(pieces.front(), nullptr);
      } else {
        client->sendPieces(pieces, nullptr);
      }
    }
    server->send(bytesFrom("back"), nullptr);
  });
  ASSERT_TRUE(serverProbe.waitFrames(payloads.size()));
  EXPECT_EQ(serverProbe.frames(), payloads);
  ASSERT_TRUE(clientProbe.waitFrames(1));
  EXPECT_EQ(clientProbe.frames(), std::vector<Bytes>{bytesFrom("back")});
  EXPECT_TRUE(clientProbe.closes().empty());
}

TEST_F(TcpPairTest, LastRecordArrivesBeforeTheEndEvenWithUnreadDataInFlight) {
  // The client keeps writing while the server sends its last record and
  // finishes: the server must not reset the connection under that record.
  queue->sync([&] {
    for (int i = 0; i < 64; ++i) {
      client->send(pattern(64 * 1024, static_cast<std::uint8_t>(i)), nullptr);
    }
    server->send(bytesFrom("last words"),
                 server->finishWhenSent(LinkError::closed(CloseReason::hostStopped)));
  });
  ASSERT_TRUE(clientProbe.waitClosed());
  EXPECT_EQ(clientProbe.frames(), std::vector<Bytes>{bytesFrom("last words")});
  EXPECT_EQ(clientProbe.closes(), std::vector<std::optional<LinkError>>{LinkError::closed()});
  ASSERT_TRUE(serverProbe.waitClosed());
  EXPECT_EQ(serverProbe.closes(),
            std::vector<std::optional<LinkError>>{LinkError::closed(CloseReason::hostStopped)});
}

TEST(TcpConnectionTest, RefusedPortMeansNotSharing) {
  auto queue = std::make_shared<SerialQueue>("zelvo.test.tcp");
  std::uint16_t port = 0;
  {
    asio::io_context context;
    tcp::acceptor probe(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = probe.local_endpoint().port();
  }
  FramedProbe probe;
  std::shared_ptr<FramedConnection> framed;
  queue->sync([&] {
    framed = FramedConnection::create(
        TcpConnection::outgoing(queue->executor(), "127.0.0.1", port, {}), queue, false, limit);
    probe.attach(*framed);
    framed->start();
  });
  ASSERT_TRUE(probe.waitClosed());
  EXPECT_EQ(probe.closes(),
            std::vector<std::optional<LinkError>>{LinkError::hostUnreachable("not sharing")});
  EXPECT_EQ(probe.readies(), 0);
  queue->sync([&] { framed.reset(); });
}

TEST(TcpConnectionTest, ReachesAnIPv6LoopbackListener) {
  auto queue = std::make_shared<SerialQueue>("zelvo.test.tcp6");
  asio::io_context context;
  tcp::acceptor acceptor(context);
  boost::system::error_code error;
  acceptor.open(tcp::v6(), error);
  if (!error) {
    acceptor.bind(tcp::endpoint(asio::ip::make_address("::1"), 0), error);
  }
  if (error) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  acceptor.listen();
  FramedProbe probe;
  std::shared_ptr<FramedConnection> framed;
  queue->sync([&] {
    framed = FramedConnection::create(
        TcpConnection::outgoing(queue->executor(), "::1", acceptor.local_endpoint().port(), {}),
        queue, false, limit);
    probe.attach(*framed);
    framed->start();
  });
  ASSERT_TRUE(probe.waitReady());
  EXPECT_EQ(queue->sync([&] { return framed->remoteDescription(); }),
            "[::1]:" + std::to_string(acceptor.local_endpoint().port()));
  queue->sync([&] { framed.reset(); });
}

}  // namespace
}  // namespace zelvo
