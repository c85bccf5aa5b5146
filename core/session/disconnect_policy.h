#pragma once

#include "core/protocol/uuid.h"
#include "core/session/boot_clock.h"

#include <chrono>
#include <optional>
#include <variant>

namespace zelvo {

// Decides what happens to the display when a session ends: act at once
// after a clean goodbye, after a grace period once a link is lost, or not at
// all. A plain value, kept by the host controller on the main thread.
// Instants come from BootClock, so the grace runs on while the machine
// sleeps.
class DisconnectPolicy {
public:
  using Instant = BootClock::time_point;

  // Both mean: turn the display off. The host records only `lock`.
  enum class Action { lock, sleep };

  enum class EndReason {
    verifiedPeerDisconnect,  // the client said goodbye
    linkLost,                // the connection went away without that
    hostStopped,             // this side ended the session
  };

  struct Pending {
    Uuid sessionID;
    Instant deadline;
    Action action = Action::lock;
    friend bool operator==(const Pending&, const Pending&) = default;
  };

  // Which state the policy is in; for the controller's and tests' eyes.
  enum class Phase { active, waiting, idle };

  static constexpr std::chrono::seconds disconnectGrace{60};

  DisconnectPolicy() = default;

  // A session starts; `approvedAction` is what to do when it ends.
  void begin(const Uuid& sessionID, std::optional<Action> approvedAction);
  void cancel();
  // Somebody used the machine: a waiting action is dropped.
  void noteLocalActivity();

  // The decision when a session ends: an action to take now, or nothing
  // (possibly with a deadline to wait for, see pending()).
  std::optional<Action> end(const Uuid& sessionID, EndReason reason, Instant now, bool localUserActive);

  // The decision at a deadline handed out by pending().
  std::optional<Action> expire(const Pending& pending, Instant now, bool localUserActive);

  std::optional<Pending> pending() const;
  Phase phase() const;

private:
  struct Active {
    Uuid sessionID;
    std::optional<Action> action;
  };
  struct Idle {};
  std::variant<Active, Pending, Idle> state_{Idle{}};
};

}  // namespace zelvo
