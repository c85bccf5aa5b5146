#pragma once

#include "core/link/net/listener_state.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zelvo {

// The host's TCP listener. Made (and bound) on the caller's thread; then
// started, run and cancelled on its queue, where every callback is called.
class TcpListener : public std::enable_shared_from_this<TcpListener> {
public:
  // Binds with SO_REUSEADDR: on every interface, IPv6 dual-stack with an
  // IPv4-only fallback where IPv6 is missing, or on `address` when one is
  // given. Throws std::system_error when the port cannot be had.
  static std::shared_ptr<TcpListener> create(boost::asio::any_io_executor executor, std::uint16_t port,
                                             const std::string& address = {});

  // Each accepted connection.
  std::function<void(boost::asio::ip::tcp::socket socket)> onConnection;
  std::function<void(const ListenerState& state)> onState;

  void start();
  void cancel();

  // The bound port. Any thread (fixed once made).
  std::uint16_t port() const { return port_; }

  struct Private;
  TcpListener(Private, boost::asio::ip::tcp::acceptor acceptor);

private:
  void acceptNext();
  void report(const ListenerState& state);

  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer pause_;
  std::uint16_t port_ = 0;
  bool cancelled_ = false;
};

}  // namespace zelvo
