/*
 * Opens a listening TCP socket and passes accepted connections to a callback. create() binds
 * synchronously and throws on failure, so a listener that exists already holds its port; start()
 * then reports ready and begins a chain in which each finished accept starts the next. Resource
 * shortages pause the chain on a timer, other accept errors end it with a failed state, and
 * cancel() ends it through the shared cancelled_ flag.
 */
#include "core/link/net/tcp_listener.h"

#include <boost/asio/ip/v6_only.hpp>

#include <cerrno>
#include <system_error>

namespace zelvo {

namespace asio = boost::asio;
using asio::ip::tcp;

struct TcpListener::Private {};

namespace {

// Failure comes back only in error; the acceptor returned with it is closed or was never opened,
// so callers test error first.
tcp::acceptor bindAcceptor(asio::any_io_executor executor, const tcp::endpoint& endpoint, bool dualStack,
                           boost::system::error_code& error) {
  tcp::acceptor acceptor(executor);
  acceptor.open(endpoint.protocol(), error);
  if (error) {
    return acceptor;
  }
  acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error && endpoint.protocol() == tcp::v6()) {
    // The option has to be set before bind; dualStack true gives v6_only(false), so one socket
    // takes IPv4 clients too.
    acceptor.set_option(asio::ip::v6_only(!dualStack), error);
  }
  if (!error) {
    acceptor.bind(endpoint, error);
  }
  if (!error) {
    acceptor.listen(asio::socket_base::max_listen_connections, error);
  }
  if (error) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return acceptor;
}

bool ipv6Missing(const boost::system::error_code& error) {
  return error == asio::error::address_family_not_supported || error.value() == EADDRNOTAVAIL ||
         error.value() == EAFNOSUPPORT;
}

}  // namespace

std::shared_ptr<TcpListener> TcpListener::create(asio::any_io_executor executor, std::uint16_t port,
                                                 const std::string& address) {
  boost::system::error_code error;
  tcp::acceptor acceptor(executor);
  if (!address.empty()) {
    auto ip = asio::ip::make_address(address, error);
    if (!error) {
      acceptor = bindAcceptor(executor, tcp::endpoint(ip, port), false, error);
    }
  } else {
    acceptor = bindAcceptor(executor, tcp::endpoint(tcp::v6(), port), true, error);
    // A port already in use is not among these errors, so it throws below instead of quietly
    // falling back to IPv4 alone.
    if (error && ipv6Missing(error)) {
      acceptor = bindAcceptor(executor, tcp::endpoint(tcp::v4(), port), false, error);
    }
  }
  if (error) {
    throw std::system_error(error.value(), std::system_category(), "listen on port " + std::to_string(port));
  }
  return std::make_shared<TcpListener>(Private{}, std::move(acceptor));
}

TcpListener::TcpListener(Private, tcp::acceptor acceptor)
    : acceptor_(std::move(acceptor)), pause_(acceptor_.get_executor()) {
  boost::system::error_code error;
  auto endpoint = acceptor_.local_endpoint(error);
  // Read back from the socket, since a requested port of 0 makes the system pick one.
  port_ = error ? 0 : endpoint.port();
}

void TcpListener::report(const ListenerState& state) {
  if (auto handler = onState) {
    handler(state);
  }
}

void TcpListener::start() {
  if (cancelled_) {
    return;
  }
  report(ListenerState::ready());
  acceptNext();
}

void TcpListener::acceptNext() {
  // The pending accept holds only a weak pointer, so it does not keep the listener alive.
  acceptor_.async_accept([weak = weak_from_this()](const boost::system::error_code& error, tcp::socket socket) {
    auto self = weak.lock();
    if (!self || self->cancelled_) {
      return;
    }
    if (!error) {
      if (auto handler = self->onConnection) {
        handler(std::move(socket));
      }
      self->acceptNext();
      return;
    }
    if (error == asio::error::connection_aborted || error.value() == EMFILE || error.value() == ENFILE ||
        error.value() == ENOBUFS || error.value() == ENOMEM) {
      // Passing shortages: try again shortly rather than spin.
      self->pause_.expires_after(std::chrono::milliseconds(100));
      self->pause_.async_wait([weak](const boost::system::error_code& waitError) {
        auto self = weak.lock();
        if (self && !waitError && !self->cancelled_) {
          self->acceptNext();
        }
      });
      return;
    }
    self->report(ListenerState::failed(error.message()));
  });
}

void TcpListener::cancel() {
  if (cancelled_) {
    return;
  }
  // Set before the close, so that the accept it aborts returns silently instead of reporting
  // failed.
  cancelled_ = true;
  boost::system::error_code ignored;
  pause_.cancel();
  acceptor_.close(ignored);
  report(ListenerState::cancelled());
}

}  // namespace zelvo
