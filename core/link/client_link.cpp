/*
 * Connects to a host, runs the client's handshake and then carries sealed messages, driven by
 * FramedConnection callbacks and two timers. create() prepares one connection, or one per usable
 * relay; start() sets the callbacks and begins, and in a relay race raceWon() makes the first
 * ready connection framed_. From then on phase_ decides how an incoming frame is read: the host's
 * hello, the sealed authentication result, then messages opened with cipher_. Errors on framed_ go
 * to its finish(), whose onClosed handler leads to end(), where the link's own onClosed is called.
 * Callbacks hold weak pointers, so pending work does not keep a link alive.
 */
#include "core/link/client_link.h"

#include "core/link/channel_error.h"
#include "core/link/net/tcp_connection.h"
#include "core/link/net/websocket_connection.h"
#include "core/link/sealed_messages.h"
#include "core/link/url.h"
#include "core/protocol/control_message.h"
#include "core/protocol/frame_codec.h"
#include "core/protocol/zelvo_protocol.h"

#include <exception>

namespace zelvo {

namespace {

constexpr std::string_view bonjourDomain = "local.";

TcpConnection::Options directOptions(const LinkSettings& settings) {
  return tcpParameters(settings, settings.timings.directKeepAliveIdle);
}

// Empty when the base cannot be joined with the path; create() then skips that relay, while
// endpoint() returns nothing.
std::optional<Url> relaySocketUrl(const std::string& base, const std::string& fingerprint) {
  return joinUrl(base, {"v1", "c", fingerprint});
}

}  // namespace

std::optional<ClientLink::Endpoint> ClientLink::endpoint(const Route& route,
                                                         const std::vector<std::string>& relayBases) {
  if (const auto* bonjour = std::get_if<Route::Bonjour>(&route.value)) {
    return Endpoint{
        Endpoint::Service{bonjour->name, std::string(ZelvoProtocol::bonjourType), std::string(bonjourDomain)}};
  }
  if (const auto* host = std::get_if<Route::Host>(&route.value)) {
    return Endpoint{Endpoint::HostPort{host->host, host->port == 0 ? ZelvoProtocol::defaultPort : host->port}};
  }
  // Relay is the one kind left here; std::get would throw for a new kind of route that is not
  // handled above.
  const auto& relay = std::get<Route::Relay>(route.value);
  if (relayBases.empty()) {
    return std::nullopt;
  }
  // Only the first base counts: if it gives no URL the result is empty, even when a second one
  // would work. The race in create() goes through the whole list instead.
  auto url = relaySocketUrl(relayBases.front(), relay.hostFingerprint);
  if (!url) {
    return std::nullopt;
  }
  return Endpoint{Endpoint::WebSocket{url->toString()}};
}

std::shared_ptr<ClientLink> ClientLink::create(const Route& route, Config config, std::shared_ptr<SerialQueue> queue,
                                               LinkSettings settings) {
  if (const auto* relay = std::get_if<Route::Relay>(&route.value)) {
    // The constructor is private, so std::make_shared cannot be used. settings is copied, not
    // moved, because the loop below still reads it.
    auto link = std::shared_ptr<ClientLink>(
        new ClientLink(std::move(config), queue, settings, settings.timings.relayReadyTimeout));
    link->isRelayRace_ = true;
    for (const auto& base : settings.relayBases) {
      auto url = relaySocketUrl(base, relay->hostFingerprint);
      if (!url) {
        // With bases A, B and C and no URL from B, A and C race. If none gives a URL, racing_
        // stays empty and start() ends the link.
        continue;
      }
      link->racing_.push_back(
          FramedConnection::create(makeWebSocketConnection(queue->executor(), *url, webSocketParameters(settings)),
                                   queue, true, FrameCodec::defaultMaxFrameSize, settings.timings.closeLinger));
    }
    return link;
  }
  // The dereference below holds because endpoint() returns nothing only for relay routes, and
  // those have already returned.
  auto direct = endpoint(route, settings.relayBases);
  return create(*direct, std::move(config), std::move(queue), std::move(settings));
}

std::shared_ptr<ClientLink> ClientLink::create(const Endpoint& endpoint, Config config,
                                               std::shared_ptr<SerialQueue> queue, LinkSettings settings) {
  std::shared_ptr<NetworkConnection> connection;
  bool waitForRelay = false;
  auto readyTimeout = settings.timings.directReadyTimeout;
  if (const auto* service = std::get_if<Endpoint::Service>(&endpoint.value)) {
    connection = TcpConnection::outgoingToService(queue->executor(), settings.discovery, service->name, service->type,
                                                  service->domain, directOptions(settings));
  } else if (const auto* host = std::get_if<Endpoint::HostPort>(&endpoint.value)) {
    connection = TcpConnection::outgoing(queue->executor(), host->host, host->port, directOptions(settings));
  } else {
    const auto& socket = std::get<Endpoint::WebSocket>(endpoint.value);
    auto url = Url::parse(socket.url);
    waitForRelay = true;
    readyTimeout = settings.timings.relayReadyTimeout;
    // An address that does not parse leaves connection null and so framed_ empty. The caller still
    // gets a link, and start() reports the failure through onClosed.
    if (url) {
      connection = makeWebSocketConnection(queue->executor(), *url, webSocketParameters(settings));
    }
  }
  auto link = std::shared_ptr<ClientLink>(new ClientLink(std::move(config), queue, settings, readyTimeout));
  if (connection) {
    link->framed_ = FramedConnection::create(std::move(connection), queue, waitForRelay,
                                             FrameCodec::defaultMaxFrameSize, settings.timings.closeLinger);
  }
  return link;
}

ClientLink::ClientLink(Config config, std::shared_ptr<SerialQueue> queue, LinkSettings settings,
                       std::chrono::steady_clock::duration readyTimeout)
    : queue_(std::move(queue)),
      settings_(std::move(settings)),
      config_(std::move(config)),
      readyTimeout_(readyTimeout) {}

// onClosed is not called from here: a link destroyed before it has ended goes without a report.
ClientLink::~ClientLink() {
  timer_.cancel();
  readyTimer_.cancel();
}

void ClientLink::start(std::chrono::steady_clock::duration timeout) {
  // This timer covers everything up to the authentication result, the next one only the time until
  // the hello is sent. With 10 s here and 4 s for readiness, an address that never answers fails
  // after 4 s, and a host that falls silent halfway through the handshake after 10 s.
  timer_ = queue_->postAfter(timeout, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->overallTimeoutFired();
    }
  });
  readyTimer_ = queue_->postAfter(readyTimeout_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->readyTimeoutFired();
    }
  });
  if (!isRelayRace_) {
    if (!framed_) {
      // An address that cannot be used at all: end rather than wait.
      queue_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
          self->end(LinkError::hostUnreachable("invalid address"));
        }
      });
      return;
    }
    wire(framed_);
    framed_->start();
    return;
  }
  if (racing_.empty()) {
    // Posted rather than called, so that onClosed does not run inside start().
    queue_->post([weak = weak_from_this()] {
      if (auto self = weak.lock()) {
        self->end(LinkError::hostUnreachable("no relay servers"));
      }
    });
    return;
  }
  // Shared by the racers, so that the one that closes last can report the latest error any of them
  // gave.
  auto lastError = std::make_shared<std::optional<LinkError>>();
  for (const auto& candidate : racing_) {
    // The handlers are stored in the candidate itself, so a strong pointer captured in them would
    // form a cycle and keep it alive.
    std::weak_ptr<FramedConnection> weakCandidate = candidate;
    candidate->onReady = [weak = weak_from_this(), weakCandidate] {
      auto self = weak.lock();
      auto racer = weakCandidate.lock();
      if (self && racer) {
        self->raceWon(racer);
      }
    };
    candidate->onClosed = [weak = weak_from_this(), weakCandidate, lastError](std::optional<LinkError> error) {
      auto self = weak.lock();
      auto racer = weakCandidate.lock();
      if (self && racer) {
        self->racerClosed(racer, std::move(error), lastError);
      }
    };
  }
  // Copied: a candidate may fail synchronously and leave the list.
  auto candidates = racing_;
  for (const auto& candidate : candidates) {
    candidate->start();
  }
}

void ClientLink::wire(const std::shared_ptr<FramedConnection>& framed) {
  framed->onReady = [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->sendHello();
    }
  };
  framed->onFrame = [weak = weak_from_this()](Bytes frame) {
    if (auto self = weak.lock()) {
      self->handleFrame(std::move(frame));
    }
  };
  framed->onClosed = [weak = weak_from_this()](std::optional<LinkError> error) {
    if (auto self = weak.lock()) {
      self->end(std::move(error));
    }
  };
}

// Removes the handler before finishing, so that the close cannot lead back to racerClosed() or
// end(). Otherwise a losing racer could be erased from racing_ while raceWon() is still walking
// the list.
void ClientLink::finishSilently(const std::shared_ptr<FramedConnection>& framed) {
  framed->onClosed = nullptr;
  framed->finish(std::nullopt);
}

void ClientLink::raceWon(const std::shared_ptr<FramedConnection>& winner) {
  // A second racer that becomes ready finds framed_ set and changes nothing; the first winner
  // stays.
  if (framed_) {
    return;
  }
  for (const auto& racer : racing_) {
    if (racer != winner) {
      finishSilently(racer);
    }
  }
  racing_.clear();
  framed_ = winner;
  // This replaces the race handlers, so from here a close of the winner ends the link. Its onReady
  // has already fired, which is why the hello is sent directly.
  wire(winner);
  sendHello();
}

void ClientLink::racerClosed(const std::shared_ptr<FramedConnection>& racer, std::optional<LinkError> error,
                             const std::shared_ptr<std::optional<LinkError>>& lastError) {
  if (framed_) {
    return;
  }
  // A racer that closes without an error leaves lastError as it was: if the first two of three
  // fail with A and then B and the third closes without one, the link ends with B.
  std::erase(racing_, racer);
  if (error) {
    *lastError = std::move(error);
  }
  if (racing_.empty()) {
    end(*lastError);
  }
}

void ClientLink::sendHello() {
  if (!framed_) {
    return;
  }
  Bytes hello;
  try {
    hello = handshake_.makeHello();
  } catch (const std::exception&) {
    framed_->finish(LinkError::protocolError("hello"));
    return;
  }
  // The hello goes out unsealed, since there is no cipher until the host has answered.
  framed_->send(std::move(hello), nullptr);
  phase_ = Phase::awaitServerHello;
}

void ClientLink::handleFrame(Bytes frame) {
  if (!framed_) {
    return;
  }
  // Exceptions from reading a frame become the reason the connection finishes with. A wrong
  // version or host key keeps its own error, so the caller can tell it from the rest, which become
  // protocol errors carrying the exception's text.
  try {
    handleFrameOrThrow(std::move(frame));
  } catch (const ChannelError& error) {
    if (error.kind() == ChannelError::Kind::incompatibleVersion) {
      framed_->finish(LinkError::incompatibleVersion());
    } else if (error.kind() == ChannelError::Kind::hostKeyMismatch) {
      framed_->finish(LinkError::hostKeyMismatch());
    } else {
      framed_->finish(LinkError::protocolError(error.what()));
    }
  } catch (const std::exception& error) {
    framed_->finish(LinkError::protocolError(error.what()));
  }
}

void ClientLink::handleFrameOrThrow(Bytes frame) {
  switch (phase_) {
    case Phase::connecting:
    case Phase::closed:
      return;
    case Phase::awaitServerHello: {
      // receive() throws unless the host's key and signature check out, so the client's identity
      // is sent only after that. The authentication is the first thing sealed with the new cipher,
      // which therefore has to be stored before it.
      auto established = handshake_.receive(frame, config_.hostFingerprint);
      cipher_.emplace(std::move(established.cipher));
      auto auth =
          ClientHandshake::makeAuth(config_.identity, config_.deviceName, established.transcript, config_.invitation);
      auto sealed = cipher_->seal(auth.encode());
      framed_->send(std::move(sealed), nullptr);
      phase_ = Phase::awaitAuth;
      return;
    }
    case Phase::awaitAuth: {
      if (!cipher_) {
        throw ChannelError::malformed();
      }
      auto result = AuthResult::decode(cipher_->open(frame));
      if (result.ok) {
        // The phase changes and the overall timeout stops before the callback runs, so phase()
        // read inside it already says established.
        phase_ = Phase::established;
        timer_.cancel();
        // A copy is called, because end() clears the member and would destroy the function while
        // it runs if the link ended during the call. onMessage below is handled the same way.
        if (auto established = onEstablished) {
          established(result);
        }
      } else {
        framed_->finish(LinkError::trustRejected(result.reason.value_or(AuthFailure::unknownDevice)));
      }
      return;
    }
    case Phase::established: {
      if (!cipher_) {
        return;
      }
      auto message = SealedMessages::open(*cipher_, std::move(frame));
      if (const auto* control = std::get_if<ControlMessage>(&message)) {
        // A close from the host is consumed here and ends the link with the host's reason; other
        // control messages go on to onMessage.
        if (const auto* close = std::get_if<ControlMessage::Close>(control)) {
          framed_->finish(LinkError::closed(close->reason));
          return;
        }
      }
      if (auto handler = onMessage) {
        handler(std::move(message));
      }
      return;
    }
  }
}

// Ends the attempt at any stage. With a connection chosen, end() is reached through the handler
// that wire() installed; without one, the racers are closed silently and end() is called directly,
// so the caller sees this error and not one from a racer.
void ClientLink::fail(LinkError error) {
  if (framed_) {
    framed_->finish(std::move(error));
    return;
  }
  auto candidates = std::move(racing_);
  racing_.clear();
  for (const auto& racer : candidates) {
    finishSilently(racer);
  }
  end(std::move(error));
}

// Reports the end at most once: a second call finds onClosed empty. The callbacks are taken out or
// cleared before the call, which also releases whatever they captured, and the phase is already
// closed, so messages sent from the handler are dropped.
void ClientLink::end(std::optional<LinkError> error) {
  phase_ = Phase::closed;
  timer_.cancel();
  readyTimer_.cancel();
  auto closed = std::move(onClosed);
  onEstablished = nullptr;
  onMessage = nullptr;
  onClosed = nullptr;
  if (closed) {
    closed(std::move(error));
  }
}

void ClientLink::overallTimeoutFired() {
  if (phase_ != Phase::established && phase_ != Phase::closed) {
    fail(LinkError::timeout());
  }
}

void ClientLink::readyTimeoutFired() {
  // The ready timer keeps running after the hello is sent; this check makes a late firing do
  // nothing.
  if (phase_ == Phase::connecting) {
    fail(LinkError::hostUnreachable("no answer"));
  }
}

void ClientLink::send(WireMessage message) {
  queue_->post([weak = weak_from_this(), message = std::move(message)]() mutable {
    if (auto self = weak.lock()) {
      self->sendOnQueue(std::move(message));
    }
  });
}

void ClientLink::sendOnQueue(WireMessage message) {
  // Messages that arrive here before the link is established or after it has ended are dropped
  // without telling the caller.
  if (phase_ != Phase::established || !cipher_ || !framed_) {
    return;
  }
  SealedMessages::sealAndSend(*framed_, *cipher_, std::move(message), nullptr, "client");
}

void ClientLink::close(CloseReason reason) {
  queue_->post([weak = weak_from_this(), reason] {
    if (auto self = weak.lock()) {
      self->disconnectOnQueue(reason);
    }
  });
}

void ClientLink::disconnectOnQueue(CloseReason reason) {
  // The phase is checked as well as the cipher, because the cipher already exists in awaitAuth,
  // when the host has not yet accepted this client.
  if (phase_ == Phase::established && cipher_ && framed_) {
    if (!framed_->isFinished()) {
      // The host is told the reason first; the connection finishes from the callback that runs
      // once the message is sent. The check above keeps a repeated close() from sending again
      // after that.
      SealedMessages::sealAndSend(*framed_, *cipher_, WireMessage(ControlMessage(ControlMessage::Close{reason})),
                                  framed_->finishWhenSent(LinkError::closed(reason)), "client");
    }
    return;
  }
  fail(LinkError::closed(reason));
}

}  // namespace zelvo
