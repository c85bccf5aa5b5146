#pragma once

#include "core/link/net/outgoing_write.h"
#include "core/link/net/service_discovery.h"
#include "core/link/net/write_queue.h"
#include "core/link/network_connection.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

// A TCP byte stream: outgoing to a host and port, or accepted by a listener.
// Runs on the serial queue whose executor it was made with. Writes are queued
// and go out one at a time; after a failed write nothing more is written.
// The bytes queued are bounded: the write that would pass the bound fails
// the connection (state failed). cancel() is graceful but bounded: queued
// bytes are written, then the sending side is shut down and the socket
// closed once the peer has ended too, and in any case when the linger has
// passed, writes still pending or not (they then fail), so that a last
// record is not lost to a reset and a peer that stops reading cannot keep
// the connection.
class TcpConnection final : public NetworkConnection, public std::enable_shared_from_this<TcpConnection> {
public:
  using Executor = boost::asio::any_io_executor;

  struct Options {
    std::chrono::steady_clock::duration connectTimeout = std::chrono::seconds(6);
    std::chrono::seconds keepAliveIdle{5};
    // How long a cancelled connection waits for the peer's end before it
    // closes the socket anyway.
    std::chrono::steady_clock::duration closeLinger = std::chrono::seconds(2);
    // TCP_USER_TIMEOUT: how long sent data may stay unacknowledged before
    // the connection is dropped (a peer that vanished without a reset).
    std::chrono::milliseconds userTimeout = std::chrono::seconds(30);
    // The most bytes waiting to be sent.
    std::size_t maxQueuedBytes = 16 * 1024 * 1024;
  };

  // An outgoing connection; `host` is an address or a name (resolved when
  // the connection starts).
  static std::shared_ptr<TcpConnection> outgoing(Executor executor, std::string host, std::uint16_t port,
                                                 Options options);
  // An outgoing connection to a DNS-SD service instance, resolved through
  // `discovery` when the connection starts (without one it cannot be found).
  static std::shared_ptr<TcpConnection> outgoingToService(Executor executor,
                                                          std::shared_ptr<ServiceDiscovery> discovery, std::string name,
                                                          std::string type, std::string domain, Options options);
  // A connection accepted by a listener; it reports ready when started.
  static std::shared_ptr<TcpConnection> accepted(boost::asio::ip::tcp::socket socket, Options options);

  ~TcpConnection() override;

  Kind kind() const override { return Kind::stream; }
  void setStateHandler(StateHandler handler) override;
  void start() override;
  void cancel() override;
  void receive(std::size_t minimum, std::size_t maximum, StreamHandler handler) override;
  void receiveMessage(MessageHandler handler) override;
  void send(Bytes bytes, Opcode opcode, SendCompletion completion) override;
  void sendRecord(Bytes payload, SendCompletion completion) override;
  void sendRecordPieces(std::vector<Bytes> pieces, SendCompletion completion) override;
  std::optional<std::string> pathDescription() const override;
  std::string remoteDescription() const override;

  struct Private;  // construction only

  TcpConnection(Private, Executor executor, Options options);

private:
  void enqueue(OutgoingWrite write);
  void transmit(const OutgoingWrite& write, WriteQueue::Done done);

  void report(State state);
  void connectTo(const boost::asio::ip::tcp::resolver::results_type& endpoints);
  void resolveService();
  void becameReady();
  void applySocketOptions();
  void beginClosing();
  void drainThenClose();
  void closeNow();

  Executor executor_;
  Options options_;
  std::string host_;
  std::uint16_t port_ = 0;
  // A DNS-SD instance to resolve first: name, type, domain.
  std::optional<std::array<std::string, 3>> service_;
  std::shared_ptr<ServiceDiscovery> discovery_;
  std::shared_ptr<ServiceDiscovery::Resolution> serviceResolver_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::ip::tcp::resolver resolver_;
  boost::asio::steady_timer timer_;
  StateHandler stateHandler_;
  WriteQueue writes_;
  // Reused by every read: large reads would otherwise map and zero fresh
  // memory each time.
  std::shared_ptr<Bytes> readBuffer_;
  std::string remote_;
  bool started_ = false;
  bool connected_ = false;
  bool reading_ = false;
  bool cancelled_ = false;
  bool closing_ = false;  // drain started
  bool timedOut_ = false;
};

}  // namespace zelvo
