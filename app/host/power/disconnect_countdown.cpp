#include "app/host/power/disconnect_countdown.h"

#include <algorithm>

namespace zelvo {

DisconnectPolicy::EndReason DisconnectCountdown::endReasonFor(const std::optional<LinkError>& error) {
  using EndReason = DisconnectPolicy::EndReason;
  if (!error) {
    return EndReason::linkLost;
  }
  const auto* closed = error->as<LinkError::Closed>();
  if (!closed || !closed->reason) {
    return EndReason::linkLost;
  }
  switch (*closed->reason) {
    case CloseReason::userDisconnected:
      return EndReason::verifiedPeerDisconnect;
    case CloseReason::hostStopped:
    case CloseReason::revoked:
    case CloseReason::replaced:
    case CloseReason::sessionLocked:
      return EndReason::hostStopped;
    case CloseReason::displayRemoved:
    case CloseReason::permissionRevoked:
    case CloseReason::protocolError:
      break;
  }
  return EndReason::linkLost;
}

bool DisconnectCountdown::localUserActive(std::optional<SteadyClock::duration> sinceLastLocalInput,
                                          SteadyClock::time_point now, SteadyClock::time_point lastInjection) {
  if (!sinceLastLocalInput || *sinceLastLocalInput >= localIdleThreshold) {
    return false;
  }
  const auto lastLocalInput = now - *sinceLastLocalInput;
  // With no injection ever, lastInjection is the distant past: guard the sum.
  if (lastInjection < SteadyClock::time_point::min() + std::chrono::hours(1)) {
    return true;
  }
  return lastLocalInput > lastInjection + injectionMargin;
}

std::optional<BootClock::duration> DisconnectCountdown::nextCheck(BootClock::time_point deadline,
                                                                  BootClock::time_point now) {
  if (now >= deadline) {
    return std::nullopt;
  }
  return std::min<BootClock::duration>(deadline - now, checkInterval);
}

}  // namespace zelvo
