/*
 * Runs one client WebSocket, plain or over TLS, on a single executor. start() leads through name
 * lookup, TCP connect, an optional TLS handshake and the HTTP upgrade, each completion starting
 * the next step under one connect timer. Writes may be queued before that ends; the write queue
 * holds them until the upgrade opens it, then passes them to transmit() one at a time. cancel()
 * lets an open connection drain its queue and exchange close frames within the linger, and drops
 * one that is not open yet. The handlers of socket operations hold a shared pointer, so the object
 * outlives them.
 */
#include "core/link/net/websocket_connection.h"

#include "core/link/net/outgoing_write.h"
#include "core/link/net/write_queue.h"
#include "core/protocol/diag.h"

// Beast is slow to compile: it stays in this translation unit.
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <array>
#include <cerrno>
#include <type_traits>
#include <vector>

namespace zelvo {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::ip::tcp;

// Only moves forward, and plain connections skip securing. There is no closed phase: cancelled_,
// timedOut_ and closing_ record the ending, so open alone does not mean the socket is usable.
enum class Phase { idle, connecting, securing, upgrading, open };

template <bool Secure>
class WebSocketClient final : public NetworkConnection, public std::enable_shared_from_this<WebSocketClient<Secure>> {
  using Next = std::conditional_t<Secure, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;
  using Stream = websocket::stream<Next>;

public:
  // The limit is read from options_, not from the parameter, which has been moved from by then.
  // The transmit and idle callbacks capture a bare this because the queue is a member and cannot
  // outlive the object; a shared pointer would form a cycle.
  WebSocketClient(asio::any_io_executor executor, Url url, WebSocketOptions options, std::unique_ptr<ssl::context> tls)
      : executor_(executor),
        url_(std::move(url)),
        options_(std::move(options)),
        tls_(std::move(tls)),
        ws_(makeStream(executor)),
        resolver_(executor),
        timer_(executor),
        writes_(executor, options_.maxQueuedBytes,
                [this](const OutgoingWrite& write, WriteQueue::Done done) { transmit(write, std::move(done)); }) {
    writes_.onIdle = [this] {
      if (cancelled_) {
        beginClosing();
      }
    };
  }

  Kind kind() const override { return Kind::webSocket; }

  void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }

  void start() override {
    if (started_) {
      return;
    }
    started_ = true;
    report(State{StateKind::preparing, std::nullopt});
    timer_.expires_after(options_.connectTimeout);
    // A weak pointer, so the timer alone does not keep a dropped connection alive; a cancelled
    // wait arrives with an error and is ignored.
    timer_.async_wait([weak = this->weak_from_this()](const boost::system::error_code& error) {
      if (auto self = weak.lock(); self && !error) {
        self->connectTimedOut();
      }
    });
    phase_ = Phase::connecting;
    boost::system::error_code parseError;
    auto address = asio::ip::make_address(url_.host, parseError);
    if (!parseError) {
      connect(
          tcp::resolver::results_type::create(tcp::endpoint(address, url_.port), url_.host, std::to_string(url_.port)));
      return;
    }
    resolver_.async_resolve(
        url_.host, std::to_string(url_.port),
        [self = this->shared_from_this()](const boost::system::error_code& error, tcp::resolver::results_type results) {
          if (self->abandoned()) {
            return;
          }
          if (error) {
            self->timer_.cancel();
            auto mapped = ConnectionError::fromErrorCode(error);
            mapped.domain = ConnectionError::Domain::nameLookup;
            self->report(State{StateKind::waiting, mapped});
            return;
          }
          self->connect(results);
        });
  }

  void cancel() override {
    asio::dispatch(executor_, [self = this->shared_from_this()] {
      if (self->cancelled_) {
        return;
      }
      self->cancelled_ = true;
      self->timer_.cancel();
      self->resolver_.cancel();
      self->report(State{StateKind::cancelled, std::nullopt});
      // From here new writes are refused with ECANCELED, while those already queued still go out
      // if the connection is open.
      self->writes_.close();
      if (self->phase_ != Phase::open) {
        self->closeSocket();
        return;
      }
      // The linger bounds everything from here on, the writes still queued
      // included: closing the socket fails them.
      self->timer_.expires_after(self->options_.closeLinger);
      // Unlike the connect timer, this wait holds a strong pointer, so the object stays until the
      // linger ends or a finished close cancels the timer.
      self->timer_.async_wait([self](const boost::system::error_code& error) {
        if (!error) {
          self->closeSocket();
        }
      });
      if (self->writes_.isIdle()) {
        self->beginClosing();
      }
      // Otherwise the last write's completion begins closing.
    });
  }

  // A WebSocket delivers whole messages, so byte-range reads always fail; the handler is posted,
  // not called inside receive().
  void receive(std::size_t, std::size_t, StreamHandler handler) override {
    asio::post(executor_, [handler = std::move(handler)] { handler({}, false, ConnectionError::posix(EOPNOTSUPP)); });
  }

  void receiveMessage(MessageHandler handler) override {
    // At most one read runs at a time. A call during another read, before the upgrade or after
    // cancel() is dropped, and its handler is never called.
    if (cancelled_ || reading_ || phase_ != Phase::open) {
      return;
    }
    reading_ = true;
    auto buffer = std::make_shared<beast::flat_buffer>();
    ws_.async_read(*buffer, [self = this->shared_from_this(), buffer, handler = std::move(handler)](
                                const boost::system::error_code& error, std::size_t) {
      self->reading_ = false;
      if (self->cancelled_) {
        return;
      }
      // An orderly close by the peer is delivered as a message with opcode close, not as an error.
      // A close frame without a code leaves none here, which is passed on as no_status, 1005.
      if (error == websocket::error::closed) {
        Message message;
        message.opcode = Opcode::close;
        auto code = self->ws_.reason().code;
        message.closeCode = code == websocket::close_code::none
                                ? static_cast<std::uint16_t>(websocket::close_code::no_status)
                                : static_cast<std::uint16_t>(code);
        handler(std::move(message), std::nullopt);
        return;
      }
      if (error) {
        handler(std::nullopt, ConnectionError::fromErrorCode(error));
        return;
      }
      Message message;
      message.opcode = self->ws_.got_text() ? Opcode::text : Opcode::binary;
      auto data = buffer->cdata();
      const auto* begin = static_cast<const std::uint8_t*>(data.data());
      message.data.assign(begin, begin + data.size());
      handler(std::move(message), std::nullopt);
    });
  }

  void send(Bytes bytes, Opcode opcode, SendCompletion completion) override {
    enqueue(OutgoingWrite::raw(std::move(bytes), std::move(completion), opcode == Opcode::text));
  }

  void sendRecord(Bytes payload, SendCompletion completion) override {
    std::vector<Bytes> pieces;
    pieces.push_back(std::move(payload));
    sendRecordPieces(std::move(pieces), std::move(completion));
  }

  void sendRecordPieces(std::vector<Bytes> pieces, SendCompletion completion) override {
    enqueue(OutgoingWrite::record(std::move(pieces), std::move(completion)));
  }

  void enqueue(OutgoingWrite write) {
    // On overflow the queue has already failed this write and those waiting behind the one in
    // flight, so their completions are not called from here.
    if (writes_.add(std::move(write)) == WriteQueue::Added::overflow) {
      Diag::log("relay socket to " + remoteDescription() + ": more than " + std::to_string(writes_.maxQueuedBytes()) +
                " bytes waiting to be sent (the peer is not reading); closing it");
      report(State{StateKind::failed, ConnectionError{ConnectionError::Domain::posix, ENOBUFS, "send queue full"}});
    }
  }

  std::optional<std::string> pathDescription() const override {
    if (phase_ == Phase::idle || phase_ == Phase::connecting) {
      return std::nullopt;
    }
    return std::string(cancelled_ ? "cancelled" : "satisfied");
  }

  std::string remoteDescription() const override { return url_.authority(); }

private:
  // Called from the initializer list, so it relies on tls_ being declared, and thus initialized,
  // before ws_. The plain variant gets a null tls_ and never dereferences it.
  Stream makeStream(asio::any_io_executor executor) {
    if constexpr (Secure) {
      return Stream(executor, *tls_);
    } else {
      return Stream(executor);
    }
  }

  // Handlers check this first: closing the socket or cancelling the resolver completes pending
  // steps with an error that must not be reported as a new failure.
  bool abandoned() const { return cancelled_ || timedOut_; }

  void report(State state) {
    // Posting keeps the handler from running inside the caller, such as start(). The cancelled_
    // test happens on delivery, so a ready posted just before cancel() is dropped and only the
    // cancelled state gets through.
    asio::post(executor_, [weak = this->weak_from_this(), state = std::move(state)] {
      auto self = weak.lock();
      if (!self || (self->cancelled_ && state.kind != StateKind::cancelled)) {
        return;
      }
      if (auto handler = self->stateHandler_) {
        handler(state);
      }
    });
  }

  void connectTimedOut() {
    if (abandoned() || phase_ == Phase::open) {
      return;
    }
    timedOut_ = true;
    // Time lost in lookup or TCP connect counts as waiting, like a failed connect; time lost in
    // TLS or the upgrade means a peer accepted the connection, so it counts as failed.
    auto kind = phase_ == Phase::connecting ? StateKind::waiting : StateKind::failed;
    resolver_.cancel();
    closeSocket();
    report(State{kind, ConnectionError::posix(ETIMEDOUT)});
  }

  void connect(const tcp::resolver::results_type& endpoints) {
    beast::get_lowest_layer(ws_).async_connect(
        endpoints, [self = this->shared_from_this()](const boost::system::error_code& error, const tcp::endpoint&) {
          if (self->abandoned()) {
            return;
          }
          if (error) {
            self->timer_.cancel();
            self->report(State{StateKind::waiting, ConnectionError::fromErrorCode(error)});
            return;
          }
          self->applySocketOptions();
          self->secure();
        });
  }

  void applySocketOptions() {
    auto& socket = beast::get_lowest_layer(ws_).socket();
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    int idle = static_cast<int>(options_.keepAliveIdle.count());
    if (idle > 0) {
      ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    }
    // Milliseconds here, unlike the seconds above: the default of 30 seconds becomes 30000, and 0
    // skips the call.
    auto userTimeout = static_cast<unsigned int>(options_.userTimeout.count());
    if (userTimeout > 0) {
      ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
    }
  }

  void secure() {
    if constexpr (Secure) {
      phase_ = Phase::securing;
      auto& tlsStream = ws_.next_layer();
      boost::system::error_code notAnAddress;
      asio::ip::make_address(url_.host, notAnAddress);
      // SNI carries names only, never addresses.
      if (notAnAddress && !SSL_set_tlsext_host_name(tlsStream.native_handle(), url_.host.c_str())) {
        fail(ConnectionError{ConnectionError::Domain::tls, 0, "cannot set the TLS server name"});
        return;
      }
      tlsStream.set_verify_mode(ssl::verify_peer);
      // Checks that the certificate was issued for the host in the URL; verify_peer alone would
      // accept a valid certificate for another host. Both must be set before the handshake starts.
      tlsStream.set_verify_callback(ssl::host_name_verification(url_.host));
      tlsStream.async_handshake(ssl::stream_base::client,
                                [self = this->shared_from_this()](const boost::system::error_code& error) {
                                  if (self->abandoned()) {
                                    return;
                                  }
                                  if (error) {
                                    self->fail(ConnectionError::fromErrorCode(error));
                                    return;
                                  }
                                  self->upgrade();
                                });
    } else {
      upgrade();
    }
  }

  void upgrade() {
    phase_ = Phase::upgrading;
    // The overall connect timer bounds the upgrade; once open, the relay
    // protocol's own pings and TCP keep-alive watch the connection.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(
        websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    ws_.read_message_max(options_.maxMessageSize);
    ws_.auto_fragment(false);
    ws_.async_handshake(url_.authority(), url_.target,
                        [self = this->shared_from_this()](const boost::system::error_code& error) {
                          if (self->abandoned()) {
                            return;
                          }
                          if (error) {
                            self->fail(ConnectionError::fromErrorCode(error));
                            return;
                          }
                          self->timer_.cancel();
                          self->phase_ = Phase::open;
                          self->report(State{StateKind::ready, std::nullopt});
                          // This starts the first queued write at once, while the ready report is
                          // only posted, so writes queued early can be under way before the owner
                          // hears of ready.
                          self->writes_.open();
                        });
  }

  // closeSocket() fails the waiting writes with ECANCELED; the actual cause reaches the owner
  // through the failed state.
  void fail(ConnectionError error) {
    timer_.cancel();
    closeSocket();
    report(State{StateKind::failed, std::move(error)});
  }

  void transmit(const OutgoingWrite& write, WriteQueue::Done done) {
    // The text flag belongs to the stream and applies to the next message, which works because the
    // queue never has two writes in flight. The captured self also keeps the queue alive, which
    // done needs when it reports back.
    ws_.text(write.text);
    ws_.async_write(write.buffers(), [self = this->shared_from_this(), done = std::move(done)](
                                         const boost::system::error_code& error, std::size_t) { done(error); });
  }

  void beginClosing() {
    // Both cancel() and the queue's idle callback can arrive here, and a second async_close must
    // not be started.
    if (closing_) {
      return;
    }
    closing_ = true;
    // Sends a close frame and waits for the peer's; if none comes, the linger timer closes the
    // socket, which ends this wait. The result does not matter, as the socket is closed either
    // way.
    ws_.async_close(websocket::close_code::normal, [self = this->shared_from_this()](const boost::system::error_code&) {
      self->timer_.cancel();
      self->closeSocket();
    });
  }

  void closeSocket() {
    boost::system::error_code ignored;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    if (socket.is_open()) {
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
    }
    writes_.fail(ConnectionError::posix(ECANCELED));
  }

  asio::any_io_executor executor_;
  Url url_;
  WebSocketOptions options_;
  std::unique_ptr<ssl::context> tls_;
  Stream ws_;
  tcp::resolver resolver_;
  asio::steady_timer timer_;
  StateHandler stateHandler_;
  WriteQueue writes_;
  Phase phase_ = Phase::idle;
  bool started_ = false;
  bool reading_ = false;
  bool cancelled_ = false;
  bool closing_ = false;
  bool timedOut_ = false;
};

// A verification that cannot be set up is not fatal here: the handshake then
// fails its certificate check, which reports the connection as failed.
std::unique_ptr<ssl::context> makeTlsContext(const WebSocketOptions& options) {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ignored;
  // With these versions off, the handshake settles on TLS 1.2 or newer.
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                           ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                       ignored);
  context->set_verify_mode(ssl::verify_peer, ignored);
  context->set_default_verify_paths(ignored);
  if (!options.extraCertificateAuthorities.empty()) {
    context->add_certificate_authority(asio::buffer(options.extraCertificateAuthorities), ignored);
  }
  return context;
}

}  // namespace

std::shared_ptr<NetworkConnection> makeWebSocketConnection(asio::any_io_executor executor, Url url,
                                                           WebSocketOptions options) {
  if (url.isSecure()) {
    // The context is built from options before the next statement moves them away.
    auto tls = makeTlsContext(options);
    return std::make_shared<WebSocketClient<true>>(executor, std::move(url), std::move(options), std::move(tls));
  }
  return std::make_shared<WebSocketClient<false>>(executor, std::move(url), std::move(options), nullptr);
}

}  // namespace zelvo
