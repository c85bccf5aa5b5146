#include "core/link/net/tcp_connection.h"

#include "core/link/framed_connection.h"
#include "core/protocol/serial_queue.h"
#include "tests/core/link/net/framed_probe.h"
#include "tests/core/link/net/log_capture.h"
#include "tests/core/link/net/socket_drain.h"

#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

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
      acceptor->async_accept([this, accepted](const boost::system::error_code& error, tcp::socket socket) {
        if (!error) {
          server = FramedConnection::create(TcpConnection::accepted(std::move(socket), {}), queue, false, limit);
          serverProbe.attach(*server);
          server->start();
        }
        accepted->set_value();
      });
      client = FramedConnection::create(
          TcpConnection::outgoing(queue->executor(), address, acceptor->local_endpoint().port(), {}), queue, false,
          limit);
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
    server->send(bytesFrom("last words"), server->finishWhenSent(LinkError::closed(CloseReason::hostStopped)));
  });
  ASSERT_TRUE(clientProbe.waitClosed());
  EXPECT_EQ(clientProbe.frames(), std::vector<Bytes>{bytesFrom("last words")});
  EXPECT_EQ(clientProbe.closes(), std::vector<std::optional<LinkError>>{LinkError::closed()});
  ASSERT_TRUE(serverProbe.waitClosed());
  EXPECT_EQ(serverProbe.closes(), std::vector<std::optional<LinkError>>{LinkError::closed(CloseReason::hostStopped)});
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
    framed = FramedConnection::create(TcpConnection::outgoing(queue->executor(), "127.0.0.1", port, {}), queue, false,
                                      limit);
    probe.attach(*framed);
    framed->start();
  });
  ASSERT_TRUE(probe.waitClosed());
  EXPECT_EQ(probe.closes(), std::vector<std::optional<LinkError>>{LinkError::hostUnreachable("not sharing")});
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
        TcpConnection::outgoing(queue->executor(), "::1", acceptor.local_endpoint().port(), {}), queue, false, limit);
    probe.attach(*framed);
    framed->start();
  });
  ASSERT_TRUE(probe.waitReady());
  EXPECT_EQ(queue->sync([&] { return framed->remoteDescription(); }),
            "[::1]:" + std::to_string(acceptor.local_endpoint().port()));
  queue->sync([&] { framed.reset(); });
}

// A TCP connection to a loopback peer that accepts and then never reads, so
// that what the connection sends piles up in its own write queue.
class UnreadPeerTest : public ::testing::Test {
protected:
  void connect(TcpConnection::Options options) {
    acceptor.emplace(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    queue->sync([&] {
      connection = TcpConnection::outgoing(queue->executor(), "127.0.0.1", acceptor->local_endpoint().port(), options);
      connection->setStateHandler([this](const NetworkConnection::State& state) {
        states.push_back(state.kind);
        if (state.error) {
          errors.push_back(state.error->text);
        }
      });
      connection->start();
    });
    peer.emplace(acceptor->accept());
    // States before it (preparing) may come first, and slowly.
    ASSERT_TRUE(await(
        [&] { return !states.empty() && states.back() != StateKind::setup && states.back() != StateKind::preparing; }));
    ASSERT_EQ(queue->sync([&] { return states.back(); }), StateKind::ready);
  }

  // Queues `count` writes of `size` bytes, counting their completions.
  void write(int count, std::size_t size) {
    queue->sync([&] {
      for (int i = 0; i < count; ++i) {
        connection->sendRecord(Bytes(size, 5),
                               [this](std::optional<ConnectionError> error) { results.push_back(error); });
      }
    });
  }

  // Waits, on the queue, until the condition holds (false after 20 s).
  template <typename Condition>
  bool await(Condition condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!queue->sync(condition)) {
      if (std::chrono::steady_clock::now() > limit) {
        return false;
      }
      std::this_thread::yield();
    }
    return true;
  }

  // Reads what the peer has been sent until the connection ends; false when
  // it does not end within 20 s.
  bool peerSeesTheEnd() { return testing::drainsUntilClosed(peer->native_handle(), std::chrono::seconds(20)); }

  ~UnreadPeerTest() override {
    queue->sync([&] { connection.reset(); });
  }

  using StateKind = NetworkConnection::StateKind;
  asio::io_context context;
  std::optional<tcp::acceptor> acceptor;
  std::optional<tcp::socket> peer;
  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("zelvo.test.unread");
  std::shared_ptr<TcpConnection> connection;
  std::vector<StateKind> states;
  std::vector<std::string> errors;
  std::vector<std::optional<ConnectionError>> results;
};

TEST_F(UnreadPeerTest, CancelClosesWithinTheLingerEvenWithWritesPending) {
  TcpConnection::Options options;
  options.closeLinger = std::chrono::milliseconds(100);
  connect(options);
  // Far more than the socket buffers hold, well within the bound.
  write(12, 1024 * 1024);
  queue->sync([&] { connection->cancel(); });
  // Every write is told, the ones that never left with an error.
  ASSERT_TRUE(await([&] { return results.size() == 12; })) << "writes still pending";
  EXPECT_TRUE(queue->sync([&] { return results.back().has_value(); }));
  EXPECT_TRUE(peerSeesTheEnd()) << "the socket was never closed";
  // Writes after the cancel are refused at once.
  write(1, 10);
  ASSERT_TRUE(await([&] { return results.size() == 13; }));
  EXPECT_EQ(queue->sync([&] { return results.back(); }), ConnectionError::posix(ECANCELED));
}

TEST_F(UnreadPeerTest, BytesQueuedBeyondTheBoundFailTheConnection) {
  LogCapture log;
  TcpConnection::Options options;
  options.maxQueuedBytes = 1024 * 1024;
  connect(options);
  // The kernel takes a few MiB first; then the queue fills up.
  write(64, 256 * 1024);
  ASSERT_TRUE(await([&] { return std::find(states.begin(), states.end(), StateKind::failed) != states.end(); }));
  EXPECT_EQ(queue->sync([&] { return errors; }), std::vector<std::string>{"send queue full"});
  EXPECT_TRUE(log.contains("bytes waiting to be sent (the peer is not reading)"));
  // The write that passed the bound, and everything queued behind it, is
  // refused with ENOBUFS; nothing more is taken.
  EXPECT_TRUE(
      queue->sync([&] { return std::count(results.begin(), results.end(), ConnectionError::posix(ENOBUFS)) > 0; }));
  write(1, 10);
  EXPECT_TRUE(await([&] { return !results.empty() && results.back() == ConnectionError::posix(ENOBUFS); }));
}

TEST(TcpConnectionTest, EndedLinkThatHoldsTheLastReferenceToItsQueueGoesBeforeTheQueue) {
  auto queue = std::make_shared<SerialQueue>("zelvo.test.tcp");
  asio::io_context context;
  tcp::socket client(context);
  FramedProbe probe;
  std::shared_ptr<FramedConnection> framed;
  {
    tcp::acceptor acceptor(queue->context(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    client.connect(acceptor.local_endpoint());
    auto accepted = acceptor.accept();
    // A linger longer than the test: once ended, the connection only waits
    // (its drain read and its linger timer stay pending on the queue).
    TcpConnection::Options options;
    options.closeLinger = std::chrono::minutes(10);
    queue->sync([&] {
      framed = FramedConnection::create(TcpConnection::accepted(std::move(accepted), options), queue, false, limit);
      probe.attach(*framed);
      framed->start();
    });
  }
  ASSERT_TRUE(probe.waitReady());
  queue->sync([&] { framed->finish(LinkError::closed(CloseReason::hostStopped)); });
  // The end's own report has run; the peer sees the end.
  queue->sync([] {});
  ASSERT_TRUE(testing::drainsUntilClosed(client.native_handle(), std::chrono::seconds(20)));

  // The link alone keeps the queue: releasing it here stops the queue's
  // thread and frees its io_context, which its socket and timer belong to.
  const std::weak_ptr<SerialQueue> weakQueue = queue;
  queue.reset();
  ASSERT_FALSE(weakQueue.expired());
  framed.reset();
  EXPECT_TRUE(weakQueue.expired());
}

TEST(TcpConnectionTest, AcceptedConnectionSetsTheUserTimeout) {
  auto queue = std::make_shared<SerialQueue>("zelvo.test.tcp");
  asio::io_context context;
  // The accepted socket lives on the connection's queue.
  tcp::acceptor acceptor(queue->context(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(context);
  client.connect(acceptor.local_endpoint());
  auto accepted = acceptor.accept();
  // Socket options belong to the socket, which a duplicate shares.
  const int watched = ::dup(accepted.native_handle());
  TcpConnection::Options options;
  options.userTimeout = std::chrono::milliseconds(7000);
  FramedProbe probe;
  std::shared_ptr<FramedConnection> framed;
  queue->sync([&] {
    framed = FramedConnection::create(TcpConnection::accepted(std::move(accepted), options), queue, false, limit);
    probe.attach(*framed);
    framed->start();
  });
  ASSERT_TRUE(probe.waitReady());
  unsigned int timeout = 0;
  socklen_t length = sizeof timeout;
  ASSERT_EQ(::getsockopt(watched, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, &length), 0);
  EXPECT_EQ(timeout, 7000u);
  ::close(watched);
  queue->sync([&] { framed.reset(); });
}

}  // namespace
}  // namespace zelvo
