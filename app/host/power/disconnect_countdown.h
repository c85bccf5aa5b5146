#pragma once

#include "core/link/link_error.h"
#include "core/session/boot_clock.h"
#include "core/session/disconnect_policy.h"

#include <chrono>
#include <optional>

namespace zelvo {

// The host's side of the disconnect policy as plain functions: how a
// session's end maps to the policy's reasons, whether somebody at this
// machine counts as active, and when a running countdown looks at its
// deadline again. The countdown's deadline is on BootClock; the timers that
// wait for it are not (they stop while the machine sleeps), so a countdown
// wakes at least every `checkInterval` and compares the boot clock, which
// lets it end on time across a suspend. Main thread.
struct DisconnectCountdown {
  using SteadyClock = std::chrono::steady_clock;

  // Local input older than this is not activity.
  static constexpr std::chrono::seconds localIdleThreshold{30};
  // Local input must come this much after the last injected event to count.
  static constexpr std::chrono::seconds injectionMargin{1};
  // The longest a countdown timer sleeps before it looks at the boot clock.
  static constexpr std::chrono::seconds checkInterval{1};

  // A close with "userDisconnected" is the client's goodbye; "hostStopped",
  // "revoked", "replaced" and "sessionLocked" were this side's doing; every
  // other end, and no error at all, is a lost link.
  static DisconnectPolicy::EndReason endReasonFor(const std::optional<LinkError>& error);

  // `sinceLastLocalInput`: the idle time of the local input devices
  // (nothing when unknown, which counts as idle); `lastInjection`: when the
  // last event was injected for the client.
  static bool localUserActive(std::optional<SteadyClock::duration> sinceLastLocalInput, SteadyClock::time_point now,
                              SteadyClock::time_point lastInjection);

  // How long to wait before looking again; nothing when the deadline has
  // come.
  static std::optional<BootClock::duration> nextCheck(BootClock::time_point deadline, BootClock::time_point now);
};

}  // namespace zelvo
