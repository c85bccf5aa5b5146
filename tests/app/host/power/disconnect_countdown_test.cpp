#include "app/host/power/disconnect_countdown.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using EndReason = DisconnectPolicy::EndReason;
using Steady = DisconnectCountdown::SteadyClock;

struct EndCase {
  const char* name;
  std::optional<LinkError> error;
  EndReason reason;
};

TEST(DisconnectCountdownTest, EveryEndMapsToAReason) {
  const EndCase cases[] = {
      {"no error", std::nullopt, EndReason::linkLost},
      {"goodbye", LinkError::closed(CloseReason::userDisconnected), EndReason::verifiedPeerDisconnect},
      {"host stopped", LinkError::closed(CloseReason::hostStopped), EndReason::hostStopped},
      {"revoked", LinkError::closed(CloseReason::revoked), EndReason::hostStopped},
      {"replaced", LinkError::closed(CloseReason::replaced), EndReason::hostStopped},
      {"session locked", LinkError::closed(CloseReason::sessionLocked), EndReason::hostStopped},
      {"display removed", LinkError::closed(CloseReason::displayRemoved), EndReason::linkLost},
      {"permission revoked", LinkError::closed(CloseReason::permissionRevoked), EndReason::linkLost},
      {"protocol error close", LinkError::closed(CloseReason::protocolError), EndReason::linkLost},
      {"closed without a reason", LinkError::closed(), EndReason::linkLost},
      {"unreachable", LinkError::hostUnreachable("reset"), EndReason::linkLost},
      {"trust rejected", LinkError::trustRejected(AuthFailure::unknownDevice), EndReason::linkLost},
      {"protocol error", LinkError::protocolError("bad frame"), EndReason::linkLost},
      {"timeout", LinkError::timeout(), EndReason::linkLost},
      {"network permission", LinkError::networkPermissionDenied(), EndReason::linkLost},
      {"host key mismatch", LinkError::hostKeyMismatch(), EndReason::linkLost},
      {"incompatible version", LinkError::incompatibleVersion(), EndReason::linkLost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DisconnectCountdown::endReasonFor(c.error), c.reason);
  }
}

const Steady::time_point now{10'000s};
const Steady::time_point never = Steady::time_point::min();

struct ActivityCase {
  const char* name;
  std::optional<Steady::duration> idle;
  Steady::time_point lastInjection;
  bool active;
};

TEST(DisconnectCountdownTest, LocalActivityAtItsBoundaries) {
  const ActivityCase cases[] = {
      {"idle time unknown", std::nullopt, never, false},
      {"input 5 s ago, never injected", 5s, never, true},
      {"input just under 30 s ago", 30s - 1ns, never, true},
      {"input exactly 30 s ago", 30s, never, false},
      {"input 40 s ago", 40s, never, false},
      {"input 5 s ago, injection 20 s ago", 5s, now - 20s, true},
      {"input just over 1 s after the injection", 5s, now - 5s - 1s - 1ns, true},
      {"input exactly 1 s after the injection", 5s, now - 6s, false},
      {"input within 1 s of the injection", 5s, now - 5s - 500ms, false},
      {"the input was the injection", 5s, now - 5s, false},
      {"injection after the input", 5s, now - 1s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DisconnectCountdown::localUserActive(c.idle, now, c.lastInjection), c.active);
  }
}

TEST(DisconnectCountdownTest, CountdownLooksAgainAtLeastEverySecond) {
  const BootClock::time_point deadline{BootClock::duration(100s)};
  EXPECT_EQ(DisconnectCountdown::nextCheck(deadline, deadline - 60s), BootClock::duration(1s));
  EXPECT_EQ(DisconnectCountdown::nextCheck(deadline, deadline - 300ms), BootClock::duration(300ms));
  EXPECT_EQ(DisconnectCountdown::nextCheck(deadline, deadline), std::nullopt);
  // After a suspend the boot clock is past the deadline at the next look.
  EXPECT_EQ(DisconnectCountdown::nextCheck(deadline, deadline + 3600s), std::nullopt);
}

}  // namespace
}  // namespace zelvo
