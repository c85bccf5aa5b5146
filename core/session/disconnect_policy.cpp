#include "core/session/disconnect_policy.h"

namespace zelvo {

void DisconnectPolicy::begin(const Uuid& sessionID, std::optional<Action> approvedAction) {
  state_ = Active{sessionID, approvedAction};
}

void DisconnectPolicy::cancel() { state_ = Idle{}; }

void DisconnectPolicy::noteLocalActivity() {
  if (std::holds_alternative<Pending>(state_)) {
    state_ = Idle{};
  }
}

std::optional<DisconnectPolicy::Action> DisconnectPolicy::end(const Uuid& sessionID, EndReason reason, Instant now,
                                                              bool localUserActive) {
  const auto* active = std::get_if<Active>(&state_);
  if (active == nullptr || active->sessionID != sessionID) {
    return std::nullopt;
  }
  const std::optional<Action> action = active->action;
  state_ = Idle{};
  if (!action || localUserActive) {
    return std::nullopt;
  }
  switch (reason) {
    case EndReason::verifiedPeerDisconnect:
      return action;
    case EndReason::linkLost:
      state_ = Pending{sessionID, now + disconnectGrace, *action};
      return std::nullopt;
    case EndReason::hostStopped:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<DisconnectPolicy::Action> DisconnectPolicy::expire(const Pending& pending, Instant now,
                                                                 bool localUserActive) {
  const auto* waiting = std::get_if<Pending>(&state_);
  if (waiting == nullptr || !(*waiting == pending) || now < waiting->deadline) {
    return std::nullopt;
  }
  const Action action = waiting->action;
  state_ = Idle{};
  if (localUserActive) {
    return std::nullopt;
  }
  return action;
}

std::optional<DisconnectPolicy::Pending> DisconnectPolicy::pending() const {
  if (const auto* waiting = std::get_if<Pending>(&state_)) {
    return *waiting;
  }
  return std::nullopt;
}

DisconnectPolicy::Phase DisconnectPolicy::phase() const {
  if (std::holds_alternative<Active>(state_)) {
    return Phase::active;
  }
  if (std::holds_alternative<Pending>(state_)) {
    return Phase::waiting;
  }
  return Phase::idle;
}

}  // namespace zelvo
