#include "tests/support/local_relay.h"

#include "core/link/crypto/ed25519.h"
#include "core/link/crypto/random.h"
#include "core/link/fingerprint.h"
#include "core/link/labels.h"
#include "core/protocol/base64.h"
#include "core/protocol/bytes.h"
#include "core/protocol/serial_queue.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json.hpp>

#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace zelvo {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::ip::tcp;

constexpr std::uint16_t policyViolation = 1008;
constexpr std::uint16_t hostNotOnline = 4404;

// One accepted WebSocket, plain or TLS, with a write queue.
class Peer : public std::enable_shared_from_this<Peer> {
public:
  virtual ~Peer() = default;
  virtual void sendText(std::string text) = 0;
  virtual void sendBinary(Bytes bytes) = 0;
  // Closes with the code once the queued messages are out.
  virtual void close(std::uint16_t code) = 0;
  virtual void startReading() = 0;

  // Messages that arrive while this is empty are read and dropped.
  std::function<void(bool isText, Bytes data)> onMessage;
  // The peer's close code, or 1006 when the connection broke.
  std::function<void(std::uint16_t code)> onClosed;
  // Set as soon as a close is asked for or reading has ended, which can be well before the close
  // frame goes out behind the queued messages.
  bool closing = false;
};

// Reading and writing run side by side, each with one operation at a time. A pending operation
// holds a shared pointer to the peer, so a peer with a read outstanding stays alive without
// another owner.
template <typename Stream>
class WebSocketPeer final : public Peer {
public:
  template <typename... Args>
  explicit WebSocketPeer(Args&&... args) : ws_(std::forward<Args>(args)...) {}

  Stream& ws() { return ws_; }
  beast::flat_buffer& buffer() { return buffer_; }
  http::request<http::empty_body>& request() { return request_; }

  void sendText(std::string text) override { enqueue(Out{true, bytesFrom(text), false, 0}); }
  void sendBinary(Bytes bytes) override { enqueue(Out{false, std::move(bytes), false, 0}); }
  void close(std::uint16_t code) override {
    // The first code wins. A peer whose read has failed also returns here, since its connection is
    // already over.
    if (closing) {
      return;
    }
    closing = true;
    enqueue(Out{false, {}, true, code});
  }

  // Reads one message, hands it over and calls itself again until an error ends the chain. Start
  // it once per peer, because Beast allows only one read at a time.
  void startReading() override {
    auto buffer = std::make_shared<beast::flat_buffer>();
    ws_.async_read(*buffer, [self = shared(), buffer](const boost::system::error_code& error, std::size_t) {
      if (error) {
        std::uint16_t code = 1006;
        if (error == websocket::error::closed) {
          // 1005 stands for a close frame without a code; 1006 remains for a connection that ended
          // without a close frame.
          code = self->ws_.reason().code == websocket::close_code::none
                     ? 1005
                     : static_cast<std::uint16_t>(self->ws_.reason().code);
        }
        self->closing = true;
        // Emptying onClosed before the call makes it run at most once, and clearing both handlers
        // releases what they captured.
        if (auto closed = std::exchange(self->onClosed, nullptr)) {
          self->onMessage = nullptr;
          closed(code);
        }
        return;
      }
      auto data = buffer->cdata();
      const auto* begin = static_cast<const std::uint8_t*>(data.data());
      // The copy keeps the handler alive while it runs, even if the call replaces or clears
      // onMessage.
      if (auto handler = self->onMessage) {
        handler(self->ws_.got_text(), Bytes(begin, begin + data.size()));
      }
      self->startReading();
    });
  }

private:
  struct Out {
    bool text;
    Bytes data;
    bool isClose;
    std::uint16_t code;
  };

  std::shared_ptr<WebSocketPeer> shared() { return std::static_pointer_cast<WebSocketPeer>(shared_from_this()); }

  // Starts a write only when none is running; otherwise the completion of the current write picks
  // the message up. Once the close has begun or a write has failed, new messages are dropped.
  void enqueue(Out out) {
    if (closed_) {
      return;
    }
    outbox_.push_back(std::move(out));
    if (!writing_) {
      writeNext();
    }
  }

  void writeNext() {
    if (outbox_.empty() || closed_) {
      return;
    }
    writing_ = true;
    // The entry stays at the front until its write completes, because the write reads from its
    // buffer meanwhile. Adding to the back of a deque leaves this reference valid.
    auto& next = outbox_.front();
    if (next.isClose) {
      // Set when the close starts, not when it ends, so that nothing is written after the close
      // frame. Entries queued behind it are cleared on completion.
      closed_ = true;
      ws_.async_close(websocket::close_reason(next.code), [self = shared()](const boost::system::error_code&) {
        self->writing_ = false;
        self->outbox_.clear();
      });
      return;
    }
    ws_.text(next.text);
    ws_.async_write(asio::buffer(next.data), [self = shared()](const boost::system::error_code& error, std::size_t) {
      self->writing_ = false;
      self->outbox_.pop_front();
      if (error) {
        // A failed write ends only the writing side here; onClosed is reported by the read.
        self->closed_ = true;
        self->outbox_.clear();
        return;
      }
      self->writeNext();
    });
  }

  Stream ws_;
  beast::flat_buffer buffer_;
  http::request<http::empty_body> request_;
  std::deque<Out> outbox_;
  bool writing_ = false;
  bool closed_ = false;
};

using PlainPeer = WebSocketPeer<websocket::stream<beast::tcp_stream>>;
using SecurePeer = WebSocketPeer<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>;

// 18 bytes are six groups of three, so the base64 text has 24 characters and needs no padding.
std::string randomToken() { return base64URLEncode(randomBytes(18)); }

// Decodes in one pass: "a%2Fb" becomes "a/b", and "%2541" becomes "%41" and is not decoded again.
// A percent sign without two hex digits after it is kept as it stands, and a plus sign is not
// turned into a blank.
std::string percentDecode(std::string_view text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
      };
      int high = hex(text[i + 1]), low = hex(text[i + 2]);
      if (high >= 0 && low >= 0) {
        result.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    result.push_back(text[i]);
  }
  return result;
}

// Keeps empty segments: "/v1/h/F" gives "", "v1", "h" and "F". A trailing slash adds one more
// empty segment, which changes the count that route compares.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      segments.emplace_back(path.substr(start));
      break;
    }
    segments.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return segments;
}

std::string text(const boost::json::object& object) { return boost::json::serialize(object); }

}  // namespace

// The relay's state and protocol steps. Socket callbacks run through the queue's executor and the
// public methods enter by sync, so the fields have no lock of their own. Callbacks hold the Impl
// weakly, so open sockets do not keep it alive.
struct LocalRelay::Impl : std::enable_shared_from_this<LocalRelay::Impl> {
  // One host's control socket, from its challenge to its end. The nonce is made anew for each
  // socket, so an answer signed for one connection does not fit another.
  struct HostControl {
    std::shared_ptr<Peer> peer;
    std::string fingerprint;
    std::string nonce;
    bool authenticated = false;
  };
  // A client waiting for its host's pipe, stored under its sid.
  struct PendingClient {
    std::shared_ptr<Peer> client;
    std::string token;
    std::string fingerprint;
  };

  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("zelvo.test.relay");
  std::optional<ssl::context> tls;
  std::optional<tcp::acceptor> acceptor;
  std::uint16_t port = 0;
  Knobs knobs;
  Stats stats;
  // Holds a control from its opening until its peer reports the end, authenticated or not. The
  // peer's handlers refer to it weakly, because the control itself holds the peer and a strong
  // pointer back would make a cycle.
  std::vector<std::shared_ptr<HostControl>> controls;
  // The latest authenticated control for each fingerprint.
  std::map<std::string, std::shared_ptr<HostControl>> online;
  std::map<std::string, PendingClient> pending;
  // Weak, so the list keeps no peer alive; the destructor uses it to close the peers and to see
  // when they are gone.
  std::vector<std::weak_ptr<Peer>> everyPeer;

  void accept() {
    acceptor->async_accept([weak = weak_from_this()](const boost::system::error_code& error, tcp::socket socket) {
      auto self = weak.lock();
      // An aborted accept or a closed acceptor ends the loop. Other errors lose only that
      // connection, and the next accept follows.
      if (!self || error == asio::error::operation_aborted || !self->acceptor->is_open()) {
        return;
      }
      if (!error) {
        if (self->tls) {
          self->handshake(std::make_shared<SecurePeer>(std::move(socket), *self->tls));
        } else {
          self->readRequest(std::make_shared<PlainPeer>(std::move(socket)));
        }
      }
      self->accept();
    });
  }

  // TLS comes first, on the layer below the WebSocket. If it fails, the callback held the last
  // pointer to the peer, and dropping it closes the socket.
  void handshake(std::shared_ptr<SecurePeer> peer) {
    peer->ws().next_layer().async_handshake(ssl::stream_base::server,
                                            [weak = weak_from_this(), peer](const boost::system::error_code& error) {
                                              auto self = weak.lock();
                                              if (self && !error) {
                                                self->readRequest(peer);
                                              }
                                            });
  }

  template <typename P>
  void readRequest(std::shared_ptr<P> peer) {
    // The HTTP request is read separately so that its target is at hand for routing after the
    // upgrade. Buffer and request live in the peer because they must outlast the asynchronous
    // read.
    http::async_read(peer->ws().next_layer(), peer->buffer(), peer->request(),
                     [weak = weak_from_this(), peer](const boost::system::error_code& error, std::size_t) {
                       auto self = weak.lock();
                       if (!self || error) {
                         return;
                       }
                       // Ten seconds for the WebSocket handshakes, no idle limit and no keep-alive
                       // pings, so a quiet connection is not closed by the library.
                       peer->ws().set_option(websocket::stream_base::timeout{std::chrono::seconds(10),
                                                                             websocket::stream_base::none(), false});
                       peer->ws().async_accept(peer->request(), [weak, peer](const boost::system::error_code& error) {
                         auto self = weak.lock();
                         if (!self || error) {
                           return;
                         }
                         std::string target(peer->request().target());
                         self->everyPeer.push_back(peer);
                         self->route(peer, target);
                       });
                     });
  }

  void route(const std::shared_ptr<Peer>& peer, const std::string& target) {
    // The query is cut off before the path is split, and the sid is decoded only after the split,
    // so a sid holding an encoded slash stays one segment.
    auto queryStart = target.find('?');
    auto path = target.substr(0, queryStart);
    std::string query = queryStart == std::string::npos ? "" : target.substr(queryStart + 1);
    auto segments = splitPath(path);
    // "", "v1", kind, F [, "p", sid]
    if (segments.size() == 4 && segments[1] == "v1" && segments[2] == "h") {
      hostControl(peer, segments[3]);
    } else if (segments.size() == 4 && segments[1] == "v1" && segments[2] == "c") {
      clientSocket(peer, segments[3]);
    } else if (segments.size() == 6 && segments[1] == "v1" && segments[2] == "h" && segments[4] == "p") {
      std::string token;
      // The token must be the only query parameter. In any other case it stays empty, which pipe
      // refuses.
      if (query.rfind("tok=", 0) == 0 && query.find('&') == std::string::npos) {
        token = percentDecode(query.substr(4));
      }
      pipe(peer, segments[3], percentDecode(segments[5]), token);
    } else {
      peer->close(policyViolation);
    }
  }

  void hostControl(const std::shared_ptr<Peer>& peer, const std::string& fingerprint) {
    auto control = std::make_shared<HostControl>();
    control->peer = peer;
    control->fingerprint = fingerprint;
    control->nonce = randomToken();
    controls.push_back(control);
    // Counted at opening, before authentication; controlGone takes it off again.
    ++stats.openHostControls;
    std::weak_ptr<HostControl> weakControl = control;
    peer->onMessage = [weak = weak_from_this(), weakControl](bool isText, Bytes data) {
      auto self = weak.lock();
      auto control = weakControl.lock();
      if (self && control && isText) {
        self->controlText(*control, stringFrom(data));
      }
    };
    peer->onClosed = [weak = weak_from_this(), weakControl](std::uint16_t) {
      auto self = weak.lock();
      auto control = weakControl.lock();
      if (self && control) {
        self->controlGone(control);
      }
    };
    peer->startReading();
    // These texts go out ahead of the challenge, in the order given, because the peer's queue
    // keeps order.
    for (const auto& bad : knobs.textsBeforeChallenge) {
      peer->sendText(bad);
    }
    peer->sendText(text({{"t", "challenge"}, {"n", control->nonce}}));
  }

  void controlText(HostControl& control, const std::string& message) {
    // Messages can still arrive while the close is on its way; they must not authenticate the host
    // or be counted.
    if (control.peer->closing) {
      return;
    }
    if (!control.authenticated) {
      // Until it is authenticated, a control gets one try: the first text must be a valid answer,
      // and anything else, even a ping, closes it. With refuseAuth a valid answer is refused as
      // well.
      if (!verifyAnswer(control, message) || knobs.refuseAuth) {
        ++stats.authRefused;
        control.peer->close(policyViolation);
        return;
      }
      control.authenticated = true;
      ++stats.controlsAccepted;
      // A new control for the same fingerprint replaces the old one. The old one's end arrives
      // later, when the map already points to the new one.
      if (auto previous = online.find(control.fingerprint); previous != online.end()) {
        previous->second->peer->close(1000);
      }
      online[control.fingerprint] = controlPointer(control);
      if (!knobs.withholdAccept) {
        control.peer->sendText(text({{"t", "ok"}}));
      }
      for (const auto& extra : knobs.textsAfterAccept) {
        control.peer->sendText(extra);
      }
      return;
    }
    if (message == "ping") {
      ++stats.pings;
      if (!knobs.silent) {
        control.peer->sendText("pong");
      }
    }
  }

  // Finds the shared pointer that belongs to a reference, by address, so that online can share
  // ownership with controls.
  std::shared_ptr<HostControl> controlPointer(const HostControl& control) {
    for (const auto& candidate : controls) {
      if (candidate.get() == &control) {
        return candidate;
      }
    }
    return nullptr;
  }

  bool verifyAnswer(const HostControl& control, const std::string& message) {
    boost::system::error_code error;
    auto value = boost::json::parse(message, error);
    if (error || !value.is_object()) {
      return false;
    }
    const auto& object = value.as_object();
    auto field = [&](const char* key) -> std::optional<std::string> {
      const auto* member = object.if_contains(key);
      if (!member || !member->is_string()) {
        return std::nullopt;
      }
      return std::string(member->as_string());
    };
    auto kind = field("t");
    auto pk = field("pk");
    auto sig = field("sig");
    if (!kind || *kind != "auth" || !pk || !sig) {
      return false;
    }
    auto publicKey = base64URLDecode(*pk);
    auto signature = base64URLDecode(*sig);
    // An Ed25519 public key has 32 bytes and a signature 64; other lengths are refused before they
    // reach the verification.
    if (!publicKey || !signature || publicKey->size() != 32 || signature->size() != 64) {
      return false;
    }
    // Ties the key to the fingerprint in the path; otherwise a host could answer with its own key
    // for another host's name.
    if (Fingerprint::of(*publicKey) != control.fingerprint) {
      return false;
    }
    // The signed text is the label, the fingerprint, a colon and the nonce, joined without other
    // separators. The host must build the same bytes.
    Bytes signedText = bytesFrom(kRelayAuthLabel);
    auto tail = bytesFrom(control.fingerprint + ":" + control.nonce);
    signedText.insert(signedText.end(), tail.begin(), tail.end());
    return ed25519Verify(*publicKey, signedText, *signature);
  }

  void controlGone(const std::shared_ptr<HostControl>& control) {
    --stats.openHostControls;
    // Only the control that is still the current one is taken offline. When a replaced control
    // ends, the entry holds its successor and stays.
    if (auto entry = online.find(control->fingerprint); entry != online.end() && entry->second == control) {
      online.erase(entry);
    }
    std::erase(controls, control);
  }

  void clientSocket(const std::shared_ptr<Peer>& client, const std::string& fingerprint) {
    ++stats.clientSockets;
    auto host = online.find(fingerprint);
    // Only authenticated hosts are in online, so a host that is still answering its challenge
    // counts as absent.
    if (host == online.end()) {
      ++stats.clientsRefused;
      client->close(hostNotOnline);
      return;
    }
    auto sid = knobs.sidPrefix + randomToken();
    auto token = randomToken();
    // Stored before the host is told, so the entry exists when the pipe arrives. The fingerprint
    // is kept so that a pipe on another host's path cannot take this client.
    pending[sid] = PendingClient{client, token, fingerprint};
    stats.announcedTokens.push_back(token);
    client->onMessage = nullptr;  // nothing is forwarded before the host joins
    client->onClosed = [weak = weak_from_this(), sid](std::uint16_t) {
      if (auto self = weak.lock()) {
        self->pending.erase(sid);
      }
    };
    // Reading starts now, although nothing is forwarded yet, so that a client leaving early is
    // noticed and its sid removed.
    client->startReading();
    // The client stays parked and counted, but the host does not hear of it.
    if (knobs.ignoreClients) {
      return;
    }
    boost::json::object incoming{{"t", "incoming"}, {"sid", sid}};
    if (!knobs.omitToken) {
      incoming["tok"] = token;
    }
    host->second->peer->sendText(text(incoming));
  }

  void pipe(const std::shared_ptr<Peer>& pipe, const std::string& fingerprint, const std::string& sid,
            const std::string& token) {
    // Sid, token and fingerprint must all fit. A refused pipe leaves the entry in place, so a
    // correct one can still join later.
    auto entry = pending.find(sid);
    if (entry == pending.end() || entry->second.token != token || entry->second.fingerprint != fingerprint ||
        token.empty()) {
      ++stats.pipesRefused;
      pipe->close(policyViolation);
      return;
    }
    auto client = entry->second.client;
    // Removing the entry makes the sid and token good for one join; the copied pointer keeps the
    // client.
    pending.erase(entry);
    ++stats.pipesJoined;
    stats.joinedSids.push_back(sid);
    // Both directions are wired before the pipe is read and before the client hears "ready", so
    // the first data from either side finds its way. The client has been reading since it was
    // parked and must not be started again. The new onClosed also replaces the one that erased the
    // sid.
    join(client, pipe);
    join(pipe, client);
    pipe->startReading();
    client->sendText(text({{"t", "ready"}}));
  }

  // Forwards what `from` sends to `to`, and its close.
  void join(const std::shared_ptr<Peer>& from, const std::shared_ptr<Peer>& to) {
    // Each side refers to the other weakly; strong pointers in both handlers would keep the pair
    // alive in a cycle.
    std::weak_ptr<Peer> weakTo = to;
    from->onMessage = [weak = weak_from_this(), weakTo](bool isText, Bytes data) {
      auto self = weak.lock();
      auto to = weakTo.lock();
      if (!self || !to || isText) {
        return;
      }
      // Splits a message into several smaller ones: with a piece of 4, ten bytes go out as
      // messages of 4, 4 and 2. Zero turns splitting off. The knob is read for each message, so a
      // change also reaches pairs already joined.
      auto piece = self->knobs.splitBinary;
      if (piece == 0 || data.size() <= piece) {
        to->sendBinary(std::move(data));
        return;
      }
      for (std::size_t offset = 0; offset < data.size(); offset += piece) {
        auto end = std::min(data.size(), offset + piece);
        to->sendBinary(
            Bytes(data.begin() + static_cast<std::ptrdiff_t>(offset), data.begin() + static_cast<std::ptrdiff_t>(end)));
      }
    };
    from->onClosed = [weakTo](std::uint16_t code) {
      if (auto to = weakTo.lock()) {
        // 1005 and 1006 are only reported locally and may not be sent in a close frame, so 1001,
        // going away, is sent instead.
        to->close(code == 1005 || code == 1006 ? 1001 : code);
      }
    };
  }
};

LocalRelay::LocalRelay(std::optional<TestCertificate> certificate) : impl_(std::make_shared<Impl>()) {
  // The setup runs on the queue, and sync waits for it, so the port is known and the relay is
  // accepting when the constructor returns. TLS must be in place before accept, which picks the
  // kind of peer by it.
  impl_->queue->sync([&] {
    if (certificate) {
      impl_->tls.emplace(ssl::context::tls_server);
      impl_->tls->use_certificate_chain(asio::buffer(certificate->certificatePem));
      impl_->tls->use_private_key(asio::buffer(certificate->privateKeyPem), ssl::context::pem);
    }
    impl_->acceptor.emplace(impl_->queue->executor());
    // Port 0 lets the system choose a free port; it is read back once the acceptor is bound.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor->open(endpoint.protocol());
    impl_->acceptor->set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor->bind(endpoint);
    impl_->acceptor->listen();
    impl_->port = impl_->acceptor->local_endpoint().port();
    impl_->accept();
  });
}

LocalRelay::~LocalRelay() {
  impl_->queue->sync([impl = impl_] {
    boost::system::error_code ignored;
    impl->acceptor->close(ignored);
    // The acceptor uses the queue's executor, so it has to go before the queue is released below.
    impl->acceptor.reset();
    for (auto& weak : impl->everyPeer) {
      if (auto peer = weak.lock()) {
        // The handlers are removed before the close, so peers that end from here on no longer
        // touch the maps or the counters.
        peer->onClosed = nullptr;
        peer->onMessage = nullptr;
        peer->close(1001);
      }
    }
    impl->controls.clear();
    impl->online.clear();
    impl->pending.clear();
  });
  // Give the closes a moment to go out, then stop the thread: what is still
  // pending is dropped with the io_context, before the TLS settings go.
  for (int i = 0; i < 20 && impl_->queue->sync([impl = impl_] {
         for (auto& weak : impl->everyPeer) {
           if (!weak.expired()) {
             return true;
           }
         }
         return false;
       });
       ++i) {
    // At most 20 rounds of 5 ms, so about 100 ms, and less once no peer is left.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto queue = std::move(impl_->queue);
  queue.reset();
  impl_.reset();
}

// tls and port do not change after the constructor, so they are read without going through the
// queue.
std::string LocalRelay::base() const {
  return std::string(impl_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::uint16_t LocalRelay::port() const { return impl_->port; }

void LocalRelay::setKnobs(Knobs knobs) {
  // Replaces the whole set of knobs at once; a step that has already run is not repeated.
  impl_->queue->sync([&] { impl_->knobs = std::move(knobs); });
}

LocalRelay::Knobs LocalRelay::knobs() const {
  return impl_->queue->sync([&] { return impl_->knobs; });
}

LocalRelay::Stats LocalRelay::stats() const {
  return impl_->queue->sync([&] { return impl_->stats; });
}

bool LocalRelay::isHostOnline(const std::string& fingerprint) const {
  // True from the accepted answer on, even when withholdAccept keeps the host from hearing of it.
  return impl_->queue->sync([&] { return impl_->online.count(fingerprint) > 0; });
}

void LocalRelay::closeHostControls(std::uint16_t code) {
  impl_->queue->sync([&] {
    // Includes controls that have not authenticated. The list does not change during the loop,
    // because a control is removed only when its read later reports the end.
    for (auto& control : impl_->controls) {
      control->peer->close(code);
    }
  });
}

// Ends new connections only; open sockets and joined pairs go on.
void LocalRelay::stopAccepting() {
  impl_->queue->sync([&] {
    boost::system::error_code ignored;
    if (impl_->acceptor) {
      impl_->acceptor->close(ignored);
    }
  });
}

// Polls every 5 ms. The predicate runs on the calling thread with a copy of the counters, so it
// does not hold up the relay.
bool LocalRelay::waitFor(const std::function<bool(const Stats&)>& predicate, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate(stats())) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look after the deadline catches a change during the final sleep, and gives a limit of
  // zero one check.
  return predicate(stats());
}

}  // namespace zelvo
