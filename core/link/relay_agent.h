#pragma once

#include "core/link/admission_slots.h"
#include "core/link/backoff.h"
#include "core/link/crypto/ed25519.h"
#include "core/link/link_settings.h"
#include "core/link/network_connection.h"
#include "core/protocol/serial_queue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>

namespace zelvo {

// Keeps the host reachable through one relay server: an authenticated control
// WebSocket with a text ping, silence detection, retries with a growing
// randomized delay, and a WebSocket pipe per announced client, handed to the
// host server unstarted. Runs on the host server's queue: start(), stop() and
// reconnect() are called there and onPipe and onState are called there.
// Late events of an abandoned connection attempt are told apart by a
// generation number.
class RelayAgent : public std::enable_shared_from_this<RelayAgent> {
public:
  struct State {
    enum class Kind { offline, off, connecting, online };
    Kind kind = Kind::off;
    std::string reason;  // offline only

    static State offline(std::string reason) { return State{Kind::offline, std::move(reason)}; }
    static State off() { return State{Kind::off, {}}; }
    static State connecting() { return State{Kind::connecting, {}}; }
    static State online() { return State{Kind::online, {}}; }

    // "online", "offline(<reason>)", ...
    std::string text() const;
    bool operator==(const State&) const = default;
  };

  // The pipe for one announced client, unstarted, and the slot it holds
  // among this agent's unauthenticated pipes (release it once the pipe's link
  // is established or closed; give it an eviction so that, at the cap, a
  // pipe still waiting for its hello makes room for a newer one).
  using PipeHandler = std::function<void(std::shared_ptr<NetworkConnection> pipe, AdmissionSlots::Slot slot)>;
  using StateHandler = std::function<void(const State& state)>;

  static std::shared_ptr<RelayAgent> create(std::string base, Ed25519PrivateKey identity,
                                            std::shared_ptr<SerialQueue> queue, LinkSettings settings = {});
  ~RelayAgent();

  PipeHandler onPipe;
  StateHandler onState;

  // On the queue. start() connects unless already running; stop() ends for
  // good without reporting a state; reconnect() drops the connection and
  // connects at once with a fresh backoff.
  void start();
  void stop();
  void reconnect(const std::string& reason);

  const std::string& base() const { return base_; }
  bool isRunning() const { return running_; }
  std::size_t pendingPipes() const { return pendingPipes_.inUse(); }

  // The retry jitter: uniform over the closed interval [0.8, 1.2].
  static double drawJitter(std::mt19937_64& generator);

private:
  RelayAgent(std::string base, Ed25519PrivateKey identity, std::shared_ptr<SerialQueue> queue, LinkSettings settings);

  void connect();
  void connectionStateChanged(const NetworkConnection::State& state, std::int64_t generation);
  void receiveNext(const std::shared_ptr<NetworkConnection>& connection, std::int64_t generation);
  void received(std::optional<NetworkConnection::Message> message, std::optional<ConnectionError> error,
                std::int64_t generation);
  void handle(const std::string& text, const std::shared_ptr<NetworkConnection>& connection);
  void openPipe(const std::string& sid, const std::string& tok);
  void startPing(const std::shared_ptr<NetworkConnection>& connection);
  void schedulePing(std::weak_ptr<NetworkConnection> connection);
  void pingTick(const std::shared_ptr<NetworkConnection>& connection);
  void controlLost(const std::string& reason, std::int64_t generation);
  void retry(std::int64_t generation);
  void dropConnection();
  void setState(const State& state);
  // Whether reporting `state` is news for the log: a retry that fails the
  // way the last one did, and the connecting of each retry, are not.
  bool changesLoggedState(const State& state) const;

  Ed25519PrivateKey identity_;
  std::shared_ptr<SerialQueue> queue_;
  std::string base_;
  std::string host_;         // the base's host name, for log lines
  std::string fingerprint_;  // of the identity's public key
  LinkSettings settings_;
  std::shared_ptr<NetworkConnection> control_;
  bool running_ = false;
  Backoff backoff_;
  SerialQueue::DelayedWork pingTimer_;
  SerialQueue::DelayedWork retryTimer_;
  std::int64_t generation_ = 0;
  // The last state written to the log; cleared by stop().
  std::optional<State> logged_;
  std::chrono::steady_clock::time_point lastHeard_;
  AdmissionSlots pendingPipes_;
  std::mt19937_64 random_;
};

}  // namespace zelvo
