/*
 * Runs one TCP byte stream from lookup to orderly close, whether it was made to a host, to a
 * DNS-SD service or accepted. start() resolves if needed, connects under one timeout, sets the
 * socket options, reports ready and opens the write queue, which hands its writes to transmit().
 * cancel() lets queued writes leave, ends the sending side and reads until the peer ends or the
 * linger expires. Flags such as cancelled_, timedOut_ and reading_ decide what a late completion
 * may still do; receive() touches them directly, so it belongs on the connection's executor.
 */
#include "core/link/net/tcp_connection.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "core/protocol/diag.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <cerrno>

namespace zelvo {

namespace asio = boost::asio;
using boost::asio::ip::tcp;

// Only this file can make a Private, so the constructor is open to make_shared yet out of reach
// for other code.
struct TcpConnection::Private {};

namespace {

std::string endpointText(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  if (address.is_v6()) {
    return "[" + address.to_string() + "]:" + std::to_string(endpoint.port());
  }
  return address.to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

TcpConnection::TcpConnection(Private, Executor executor, Options options)
    : executor_(executor),
      options_(options),
      socket_(executor),
      resolver_(executor),
      timer_(executor),
      writes_(executor, options.maxQueuedBytes,
              [this](const OutgoingWrite& write, WriteQueue::Done done) { transmit(write, std::move(done)); }) {
  // After cancel() the queue may still hold writes; when the last one has finished, the close
  // starts from here.
  writes_.onIdle = [this] {
    if (cancelled_) {
      beginClosing();
    }
  };
}

TcpConnection::~TcpConnection() {
  if (serviceResolver_) {
    serviceResolver_->cancel();
  }
}

std::shared_ptr<TcpConnection> TcpConnection::outgoing(Executor executor, std::string host, std::uint16_t port,
                                                       Options options) {
  auto connection = std::make_shared<TcpConnection>(Private{}, executor, options);
  connection->host_ = std::move(host);
  connection->port_ = port;
  return connection;
}

std::shared_ptr<TcpConnection> TcpConnection::outgoingToService(Executor executor,
                                                                std::shared_ptr<ServiceDiscovery> discovery,
                                                                std::string name, std::string type, std::string domain,
                                                                Options options) {
  auto connection = std::make_shared<TcpConnection>(Private{}, executor, options);
  connection->discovery_ = std::move(discovery);
  connection->host_ = name;
  connection->service_ = std::array<std::string, 3>{std::move(name), std::move(type), std::move(domain)};
  return connection;
}

// With connected_ set, start() skips lookup and connect, but it must still be called to report
// ready and open the queue.
std::shared_ptr<TcpConnection> TcpConnection::accepted(tcp::socket socket, Options options) {
  auto connection = std::make_shared<TcpConnection>(Private{}, socket.get_executor(), options);
  connection->socket_ = std::move(socket);
  connection->connected_ = true;
  boost::system::error_code error;
  auto remote = connection->socket_.remote_endpoint(error);
  connection->remote_ = error ? std::string("unknown") : endpointText(remote);
  return connection;
}

void TcpConnection::setStateHandler(StateHandler handler) { stateHandler_ = std::move(handler); }

void TcpConnection::report(State state) {
  // Handlers are always called asynchronously, never from inside a call.
  asio::post(executor_, [weak = weak_from_this(), state = std::move(state)] {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    // A ready that was posted just before cancel() but runs after it is dropped, so the handler
    // sees only cancelled from then on.
    if (self->cancelled_ && state.kind != StateKind::cancelled) {
      return;
    }
    // Called through a copy, so the handler may replace or clear itself while it runs.
    if (auto handler = self->stateHandler_) {
      handler(state);
    }
  });
}

void TcpConnection::start() {
  if (started_) {
    return;
  }
  started_ = true;
  if (connected_) {
    applySocketOptions();
    report(State{StateKind::ready, std::nullopt});
    writes_.open();
    return;
  }
  report(State{StateKind::preparing, std::nullopt});
  timer_.expires_after(options_.connectTimeout);
  timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
    auto self = weak.lock();
    // An expiry already queued when the timer is cancelled arrives without an error, so the flags
    // are checked as well.
    if (!self || error || self->connected_ || self->cancelled_) {
      return;
    }
    // Set before the lookup and the socket are stopped, so their completions stay silent and
    // waiting is reported once.
    self->timedOut_ = true;
    boost::system::error_code ignored;
    self->resolver_.cancel();
    self->socket_.close(ignored);
    self->report(State{StateKind::waiting, ConnectionError::posix(ETIMEDOUT)});
  });

  if (service_) {
    resolveService();
    return;
  }
  boost::system::error_code parseError;
  auto address = asio::ip::make_address(host_, parseError);
  if (!parseError) {
    // A numeric host needs no lookup; it becomes a one-entry result so that it connects the same
    // way as a resolved name.
    auto results = tcp::resolver::results_type::create(tcp::endpoint(address, port_), host_, std::to_string(port_));
    connectTo(results);
    return;
  }
  resolver_.async_resolve(
      host_, std::to_string(port_),
      [self = shared_from_this()](const boost::system::error_code& error, tcp::resolver::results_type results) {
        if (self->cancelled_ || self->timedOut_) {
          return;
        }
        if (error) {
          if (error != asio::error::operation_aborted) {
            self->timer_.cancel();
            auto mapped = ConnectionError::fromErrorCode(error);
            mapped.domain = ConnectionError::Domain::nameLookup;
            self->report(State{StateKind::waiting, mapped});
          }
          return;
        }
        self->connectTo(results);
      });
}

void TcpConnection::resolveService() {
  const auto& [name, type, domain] = *service_;
  if (!discovery_) {
    // Told later, as a failed lookup would be, not from inside start().
    asio::post(executor_, [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self || self->cancelled_ || self->timedOut_) {
        return;
      }
      self->timer_.cancel();
      self->report(State{StateKind::waiting,
                         ConnectionError{ConnectionError::Domain::nameLookup, 0, "no DNS-SD on this system"}});
    });
    return;
  }
  // The connection holds the resolution, so the completion refers back weakly; a strong reference
  // would form a cycle. The executor is copied because the connection may be gone when the
  // completion runs.
  serviceResolver_ = discovery_->resolve(
      name, type, domain,
      [weak = weak_from_this(), executor = executor_](std::optional<ServiceDiscovery::Resolved> result,
                                                      std::string error) {
        // Called on the discovery's thread: hop onto the connection's queue.
        asio::post(executor, [weak, result = std::move(result), error = std::move(error)] {
          auto self = weak.lock();
          if (!self || self->cancelled_ || self->timedOut_) {
            return;
          }
          boost::system::error_code parseError;
          // Without a result the default address goes unused, as the test below catches that case.
          // A result that is not a numeric address fails the same way, with the parser's message.
          auto address = result ? asio::ip::make_address(result->address, parseError) : asio::ip::address();
          if (!result || parseError) {
            self->timer_.cancel();
            self->report(State{StateKind::waiting, ConnectionError{ConnectionError::Domain::nameLookup, 0,
                                                                   result ? parseError.message() : error}});
            return;
          }
          self->connectTo(tcp::resolver::results_type::create(tcp::endpoint(address, result->port), self->host_,
                                                              std::to_string(result->port)));
        });
      });
}

// Tries the endpoints one after another until one connects; if none does, the error reported is
// that of the last attempt. The completion's strong reference keeps the connection alive
// meanwhile.
void TcpConnection::connectTo(const tcp::resolver::results_type& endpoints) {
  asio::async_connect(
      socket_, endpoints,
      [self = shared_from_this()](const boost::system::error_code& error, const tcp::endpoint& endpoint) {
        if (self->cancelled_ || self->timedOut_) {
          return;
        }
        if (error) {
          if (error != asio::error::operation_aborted) {
            self->timer_.cancel();
            self->report(State{StateKind::waiting, ConnectionError::fromErrorCode(error)});
          }
          return;
        }
        self->timer_.cancel();
        self->connected_ = true;
        self->remote_ = endpointText(endpoint);
        self->becameReady();
      });
}

void TcpConnection::becameReady() {
  applySocketOptions();
  report(State{StateKind::ready, std::nullopt});
  writes_.open();
}

void TcpConnection::applySocketOptions() {
  boost::system::error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
  socket_.set_option(asio::socket_base::keep_alive(true), ignored);
  // Zero leaves the system's idle time in place. TCP_KEEPIDLE counts in seconds but
  // TCP_USER_TIMEOUT below in milliseconds, so 5 s is passed as 5 and 30 s as 30000.
  int idle = static_cast<int>(options_.keepAliveIdle.count());
  if (idle > 0) {
    ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  }
  // Keep-alive alone does not notice a peer that vanished while data waits
  // for its acknowledgement (or its window to open).
  auto userTimeout = static_cast<unsigned int>(options_.userTimeout.count());
  if (userTimeout > 0) {
    ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
  }
}

// Delivers from minimum to maximum bytes, and fewer when the stream ends or fails first. One read
// runs at a time: a call made while another is pending, or after cancel(), is dropped and its
// handler is not called.
void TcpConnection::receive(std::size_t minimum, std::size_t maximum, StreamHandler handler) {
  if (cancelled_ || reading_) {
    return;
  }
  reading_ = true;
  maximum = std::max<std::size_t>(maximum, 1);
  // The buffer is kept between reads and replaced only for a larger maximum, so a handler must
  // copy what it still needs once the next read starts.
  if (!readBuffer_ || readBuffer_->size() < maximum) {
    readBuffer_ = std::make_shared<Bytes>(maximum);
  }
  auto buffer = readBuffer_;
  asio::async_read(socket_, asio::buffer(buffer->data(), maximum),
                   asio::transfer_at_least(std::max<std::size_t>(minimum, 1)),
                   [self = shared_from_this(), buffer, handler = std::move(handler)](
                       const boost::system::error_code& error, std::size_t count) {
                     // Cleared before the handler runs, so that the handler can ask for the next
                     // read.
                     self->reading_ = false;
                     if (self->cancelled_) {
                       // The owner is gone; what arrives now only tells when the peer
                       // has finished.
                       if (self->closing_) {
                         if (error) {
                           self->closeNow();
                         } else {
                           self->drainThenClose();
                         }
                       }
                       return;
                     }
                     std::span<const std::uint8_t> bytes(buffer->data(), count);
                     // The end of the stream can come with bytes: with a minimum of 8 and only 5
                     // bytes left, the handler gets those 5 together with the end mark.
                     if (error == asio::error::eof) {
                       handler(bytes, true, std::nullopt);
                     } else if (error) {
                       handler(bytes, false, ConnectionError::fromErrorCode(error));
                     } else {
                       handler(bytes, false, std::nullopt);
                     }
                   });
}

void TcpConnection::receiveMessage(MessageHandler handler) {
  // A byte stream has no messages.
  asio::post(executor_, [handler = std::move(handler)] { handler(std::nullopt, ConnectionError::posix(EOPNOTSUPP)); });
}

// A byte stream has no text or binary messages, so the opcode is ignored. Unlike a record, the
// bytes get no length prefix.
void TcpConnection::send(Bytes bytes, Opcode, SendCompletion completion) {
  enqueue(OutgoingWrite::raw(std::move(bytes), std::move(completion)));
}

void TcpConnection::sendRecord(Bytes payload, SendCompletion completion) {
  std::vector<Bytes> pieces;
  pieces.push_back(std::move(payload));
  sendRecordPieces(std::move(pieces), std::move(completion));
}

void TcpConnection::sendRecordPieces(std::vector<Bytes> pieces, SendCompletion completion) {
  enqueue(OutgoingWrite::record(std::move(pieces), std::move(completion)));
}

void TcpConnection::enqueue(OutgoingWrite write) {
  if (writes_.add(std::move(write)) == WriteQueue::Added::overflow) {
    Diag::log("connection to " + remoteDescription() + ": more than " + std::to_string(writes_.maxQueuedBytes()) +
              " bytes waiting to be sent (the peer is not reading); closing it");
    report(State{StateKind::failed, ConnectionError{ConnectionError::Domain::posix, ENOBUFS, "send queue full"}});
  }
}

// The buffers only point into write, so it must stay in place until done runs; the captured self
// keeps the connection and its queue alive that long.
void TcpConnection::transmit(const OutgoingWrite& write, WriteQueue::Done done) {
  asio::async_write(socket_, write.buffers(),
                    [self = shared_from_this(), done = std::move(done)](const boost::system::error_code& error,
                                                                        std::size_t) { done(error); });
}

// On the executor this runs at once, from elsewhere it is queued there. A repeated call changes
// nothing.
void TcpConnection::cancel() {
  asio::dispatch(executor_, [self = shared_from_this()] {
    if (self->cancelled_) {
      return;
    }
    self->cancelled_ = true;
    self->timer_.cancel();
    self->resolver_.cancel();
    if (self->serviceResolver_) {
      self->serviceResolver_->cancel();
    }
    self->report(State{StateKind::cancelled, std::nullopt});
    self->writes_.close();
    // There is no peer to wait for yet, so queued writes fail with ECANCELED and the socket closes
    // without a linger.
    if (!self->connected_) {
      self->writes_.fail(ConnectionError::posix(ECANCELED));
      boost::system::error_code ignored;
      self->socket_.close(ignored);
      return;
    }
    // The linger bounds everything from here on, the writes still queued
    // included: closing the socket fails them.
    self->timer_.expires_after(self->options_.closeLinger);
    // The strong reference keeps the connection alive through the linger even if its owner has let
    // go.
    self->timer_.async_wait([self](const boost::system::error_code& error) {
      if (!error) {
        self->closeNow();
      }
    });
    if (self->writes_.isIdle()) {
      self->beginClosing();
    }
    // Otherwise the last write's completion begins closing.
  });
}

void TcpConnection::beginClosing() {
  // Both cancel() and the queue's idle callback lead here, so a second call must do nothing.
  if (closing_) {
    return;
  }
  closing_ = true;
  boost::system::error_code error;
  // Ends only the sending side: the peer reads up to the last byte, sees the end and can still
  // finish its own side. A full close with unread input would make the system send a reset, which
  // can cost the peer that last record.
  socket_.shutdown(tcp::socket::shutdown_send, error);
  if (error) {
    closeNow();
    return;
  }
  if (!reading_) {
    drainThenClose();
  }
  // A read still pending drains through its own completion.
}

// Reads and discards until the peer ends or an error comes; if neither happens, the linger timer
// closes the socket.
void TcpConnection::drainThenClose() {
  if (!socket_.is_open()) {
    return;
  }
  reading_ = true;
  auto buffer = std::make_shared<std::array<std::uint8_t, 4096>>();
  socket_.async_read_some(asio::buffer(*buffer),
                          [self = shared_from_this(), buffer](const boost::system::error_code& error, std::size_t) {
                            self->reading_ = false;
                            if (error) {
                              self->closeNow();
                            } else {
                              self->drainThenClose();
                            }
                          });
}

// Can run twice, because closing the socket aborts a pending read whose completion comes back
// here. Writes still queued are failed with ECANCELED.
void TcpConnection::closeNow() {
  boost::system::error_code ignored;
  timer_.cancel();
  socket_.close(ignored);
  writes_.fail(ConnectionError::posix(ECANCELED));
}

std::optional<std::string> TcpConnection::pathDescription() const {
  if (!connected_) {
    return std::nullopt;
  }
  return std::string(cancelled_ ? "cancelled" : "satisfied");
}

std::string TcpConnection::remoteDescription() const {
  // Until the connection is made, only the requested host and port can be shown; for a service the
  // host is the instance name.
  if (!remote_.empty()) {
    return remote_;
  }
  return host_ + ":" + std::to_string(port_);
}

}  // namespace zelvo
