/*
 * Keeps a control WebSocket to the relay alive and opens a pipe for each client the relay
 * announces. connect() starts an attempt, and once the connection is ready one read at a time
 * feeds received() and then handle(), which answers the challenge and goes online when accepted.
 * Failures on the way end in controlLost(), which drops the connection, reports offline and arms
 * the retry that leads back to connect(). The generation number ties callbacks to their attempt:
 * whatever abandons an attempt moves it on, and events carrying an older number are ignored.
 */
#include "core/link/relay_agent.h"

#include "core/link/fingerprint.h"
#include "core/link/net/websocket_connection.h"
#include "core/link/relay_control_text.h"
#include "core/link/url.h"
#include "core/protocol/diag.h"

#include <cmath>
#include <exception>
#include <limits>

namespace zelvo {

namespace {

using StateKind = NetworkConnection::StateKind;
using Opcode = NetworkConnection::Opcode;

// The retry count is in effect unbounded; only the delay between attempts is limited, by the
// backoff's cap.
constexpr std::int64_t unlimitedAttempts = std::numeric_limits<std::int64_t>::max();

}  // namespace

std::string RelayAgent::State::text() const {
  switch (kind) {
    case Kind::offline:
      return "offline(" + reason + ")";
    case Kind::off:
      return "off";
    case Kind::connecting:
      return "connecting";
    case Kind::online:
      return "online";
  }
  return "off";
}

std::shared_ptr<RelayAgent> RelayAgent::create(std::string base, Ed25519PrivateKey identity,
                                               std::shared_ptr<SerialQueue> queue, LinkSettings settings) {
  // The constructor is private, out of reach of std::make_shared. Shared ownership is required,
  // because the callbacks take weak_from_this().
  return std::shared_ptr<RelayAgent>(
      new RelayAgent(std::move(base), std::move(identity), std::move(queue), std::move(settings)));
}

// The initializers rely on the declaration order of the members: identity_ is set before the
// fingerprint is computed from it, and settings_ before the backoff and the pipe slots read it.
RelayAgent::RelayAgent(std::string base, Ed25519PrivateKey identity, std::shared_ptr<SerialQueue> queue,
                       LinkSettings settings)
    : identity_(std::move(identity)),
      queue_(std::move(queue)),
      base_(std::move(base)),
      fingerprint_(Fingerprint::of(identity_.publicKey())),
      settings_(std::move(settings)),
      backoff_(unlimitedAttempts, settings_.timings.backoffBase.count(), settings_.timings.backoffCap.count()),
      lastHeard_(std::chrono::steady_clock::now()),
      pendingPipes_(settings_.maxPendingRelayPipes),
      random_(std::random_device{}()) {
  if (auto url = Url::parse(base_)) {
    host_ = url->host;
  }
}

// Reached even with timers pending, since their callbacks hold only weak pointers to the agent.
RelayAgent::~RelayAgent() {
  pingTimer_.cancel();
  retryTimer_.cancel();
  if (control_) {
    control_->cancel();
  }
}

double RelayAgent::drawJitter(std::mt19937_64& generator) {
  // The upper end is included: draw over [0.8, next double above 1.2).
  std::uniform_real_distribution<double> distribution(0.8,
                                                      std::nextafter(1.2, std::numeric_limits<double>::infinity()));
  // Rounding can make the distribution return its excluded upper bound, so the result is clamped
  // to 1.2.
  return std::min(distribution(generator), 1.2);
}

void RelayAgent::start() {
  if (running_) {
    return;
  }
  running_ = true;
  connect();
}

void RelayAgent::stop() {
  running_ = false;
  logged_.reset();  // a later start is logged afresh
  // Makes events still on their way from the dropped connection stale, as well as a retry that was
  // already due.
  ++generation_;
  retryTimer_.cancel();
  dropConnection();
}

void RelayAgent::reconnect(const std::string& reason) {
  if (!running_) {
    return;
  }
  Diag::log("relay " + host_ + " reconnect: " + reason);
  backoff_.reset();
  retryTimer_.cancel();
  dropConnection();
  connect();
}

// Leaves the generation alone: each caller must move it on, or the cancelled connection's late
// events would count as current.
void RelayAgent::dropConnection() {
  pingTimer_.cancel();
  pingTimer_ = {};
  if (control_) {
    control_->cancel();
    control_.reset();
  }
}

void RelayAgent::connect() {
  if (!running_) {
    return;
  }
  const auto generation = ++generation_;
  setState(State::connecting());
  auto url = joinUrl(base_, {"v1", "h", fingerprint_});
  // A bad address takes the same path as a network failure: it is reported as offline and tried
  // again after a delay.
  if (!url) {
    controlLost("invalid relay address", generation);
    return;
  }
  control_ = makeWebSocketConnection(queue_->executor(), *url, webSocketParameters(settings_));
  // The agent owns the connection, which keeps this handler; a strong pointer here would form a
  // cycle and neither would be freed.
  control_->setStateHandler([weak = weak_from_this(), generation](const NetworkConnection::State& state) {
    if (auto self = weak.lock()) {
      self->connectionStateChanged(state, generation);
    }
  });
  control_->start();
}

void RelayAgent::connectionStateChanged(const NetworkConnection::State& state, std::int64_t generation) {
  if (generation != generation_) {
    return;
  }
  switch (state.kind) {
    // Waiting counts as lost too: the agent drops the connection and retries on its own schedule.
    case StateKind::waiting:
    case StateKind::failed:
      controlLost(state.error ? state.error->text : std::string("connection failed"), generation);
      break;
    case StateKind::ready:
      if (control_) {
        receiveNext(control_, generation);
      }
      break;
    default:
      break;
  }
}

void RelayAgent::receiveNext(const std::shared_ptr<NetworkConnection>& connection, std::int64_t generation) {
  connection->receiveMessage([weak = weak_from_this(), generation](std::optional<NetworkConnection::Message> message,
                                                                   std::optional<ConnectionError> error) {
    if (auto self = weak.lock()) {
      self->received(std::move(message), std::move(error), generation);
    }
  });
}

void RelayAgent::received(std::optional<NetworkConnection::Message> message, std::optional<ConnectionError> error,
                          std::int64_t generation) {
  if (generation != generation_) {
    return;
  }
  // Tested before the error, so that a close frame without one is reported as closed by the relay,
  // not as a failed read.
  if (message && message->opcode == Opcode::close) {
    controlLost(error ? error->text : std::string("closed by relay"), generation);
    return;
  }
  if (error || !message) {
    controlLost(error ? error->text : std::string("receive failed"), generation);
    return;
  }
  // Any message other than a close is a sign of life, even one that handle() then ignores.
  lastHeard_ = std::chrono::steady_clock::now();
  // This copy keeps the connection alive while the message is handled, even if control_ is reset
  // meanwhile, and is what control_ is compared with afterwards.
  auto connection = control_;
  if (message->opcode == Opcode::text && connection) {
    handle(stringFrom(message->data), connection);
  }
  // Handling may have lost or replaced the connection.
  if (generation == generation_ && control_ && control_ == connection) {
    receiveNext(connection, generation);
  }
}

void RelayAgent::handle(const std::string& text, const std::shared_ptr<NetworkConnection>& connection) {
  auto message = RelayControlText::parse(text);
  if (!message) {
    return;
  }
  if (const auto* challenge = std::get_if<RelayControlText::Challenge>(&*message)) {
    std::string answer;
    try {
      auto signature = identity_.sign(RelayControlText::signedChallenge(fingerprint_, challenge->nonce));
      answer = RelayControlText::answer(identity_.publicKey(), signature);
    } catch (const std::exception&) {
      return;  // the relay's own rules decide what follows
    }
    connection->send(bytesFrom(answer), Opcode::text, nullptr);
  } else if (std::holds_alternative<RelayControlText::Accepted>(*message)) {
    // Only acceptance resets the backoff. A relay that takes the socket but never accepts the
    // answer keeps facing growing delays.
    backoff_.reset();
    lastHeard_ = std::chrono::steady_clock::now();
    setState(State::online());
    startPing(connection);
  } else if (const auto* incoming = std::get_if<RelayControlText::Incoming>(&*message)) {
    Diag::log("relay " + host_ + " incoming device");
    if (incoming->sid && incoming->tok) {
      openPipe(*incoming->sid, *incoming->tok);
    }
  }
}

void RelayAgent::openPipe(const std::string& sid, const std::string& tok) {
  if (!onPipe) {
    return;
  }
  // Neither the pipe's address nor its token is ever logged.
  auto url = joinUrl(base_, {"v1", "h", fingerprint_, "p", sid}, {{"tok", tok}});
  if (!url) {
    return;
  }
  // The slot is taken before the WebSocket is made, so a refused client costs no connection. It
  // then moves to the handler along with the pipe.
  auto slot = pendingPipes_.tryAcquire();
  if (!slot) {
    Diag::log("relay " + host_ + " too many pipes awaiting authentication, none of them idle; incoming device dropped");
    return;
  }
  auto pipe = makeWebSocketConnection(queue_->executor(), *url, webSocketParameters(settings_));
  // Called through a copy, so a handler that replaces onPipe does not destroy itself while
  // running.
  auto handler = onPipe;
  handler(std::move(pipe), std::move(*slot));
}

void RelayAgent::startPing(const std::shared_ptr<NetworkConnection>& connection) {
  pingTimer_.cancel();
  schedulePing(connection);
}

// The timer holds the connection weakly, so a pending ping does not prolong the life of a dropped
// one. Each tick arms the next, so the chain ends when either pointer has expired.
void RelayAgent::schedulePing(std::weak_ptr<NetworkConnection> connection) {
  pingTimer_ = queue_->postAfter(settings_.timings.relayPingInterval,
                                 [weak = weak_from_this(), connection = std::move(connection)] {
                                   auto self = weak.lock();
                                   auto control = connection.lock();
                                   if (!self || !control) {
                                     return;
                                   }
                                   self->pingTick(control);
                                 });
}

void RelayAgent::pingTick(const std::shared_ptr<NetworkConnection>& connection) {
  // Silence is noticed only on a tick. With an interval of 20 s and a limit of 50 s, say, the
  // ticks 20 s and 40 s after the last message pass and the one at 60 s gives up.
  if (std::chrono::steady_clock::now() - lastHeard_ > settings_.timings.relaySilenceLimit) {
    controlLost("relay stopped answering", generation_);
    return;
  }
  connection->send(bytesFrom("ping"), Opcode::text, nullptr);
  schedulePing(connection);
}

// One loss can be reported twice, by the state handler and by the pending read. The first report
// moves the generation on, so the second does not arm another retry.
void RelayAgent::controlLost(const std::string& reason, std::int64_t generation) {
  if (generation != generation_ || !running_) {
    return;
  }
  // Must come before setState(), which records this state as logged and would make the answer
  // false.
  if (changesLoggedState(State::offline(reason))) {
    Diag::log("relay " + host_ + " control lost: " + reason);
  }
  dropConnection();
  setState(State::offline(reason));
  const auto next = ++generation_;
  double seconds = 0;
  // If the backoff yields no delay, the fixed one from the settings is used, so retrying goes on.
  if (auto delay = backoff_.next(drawJitter(random_))) {
    seconds = *delay;
  } else {
    seconds = std::chrono::duration<double>(settings_.timings.exhaustedRetryDelay).count();
  }
  retryTimer_ = queue_->postAfter(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)),
      [weak = weak_from_this(), next] {
        if (auto self = weak.lock()) {
          self->retry(next);
        }
      });
}

void RelayAgent::retry(std::int64_t generation) {
  // A stop() or a newer attempt may have overtaken this timer.
  if (running_ && generation == generation_) {
    connect();
  }
}

bool RelayAgent::changesLoggedState(const State& state) const {
  if (!logged_) {
    return true;
  }
  // An unreachable relay is retried for as long as sharing lasts: once it
  // is logged offline, only a new reason or its return is worth a line.
  const bool retrying = logged_->kind == State::Kind::offline && state.kind == State::Kind::connecting;
  // After offline("x") is logged, the retry's connecting is skipped and the logged state stays
  // offline("x"). A second offline("x") then equals it and is skipped too, while offline("y") is
  // logged.
  return !retrying && state != *logged_;
}

void RelayAgent::setState(const State& state) {
  if (changesLoggedState(state)) {
    Diag::log("relay " + host_ + " state " + state.text());
    logged_ = state;
  }
  // The handler is told of every state, including those kept out of the log.
  if (auto handler = onState) {
    handler(state);
  }
}

}  // namespace zelvo
