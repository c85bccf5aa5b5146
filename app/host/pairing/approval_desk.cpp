#include "app/host/pairing/approval_desk.h"

#include <utility>

namespace zelvo {

void ApprovalDesk::present(PairingRequest request, Decision decide, Clock::time_point now) {
  request_ = std::move(request);
  decide_ = std::move(decide);
  deadline_ = now + timeout_;
}

ApprovalDesk::Outcome ApprovalDesk::answer(const std::string& deviceFingerprint, bool allow) {
  if (!request_) {
    return Outcome::notPending;
  }
  if (request_->deviceFingerprint != deviceFingerprint) {
    return Outcome::otherDevice;
  }
  // Cleared before the call, so that a decision that re-enters sees nothing
  // pending.
  auto decide = std::exchange(decide_, nullptr);
  request_.reset();
  if (decide) {
    decide(allow);
  }
  return Outcome::answered;
}

bool ApprovalDesk::expire(Clock::time_point now) {
  if (!request_ || now < deadline_) {
    return false;
  }
  request_.reset();
  decide_ = nullptr;
  return true;
}

bool ApprovalDesk::withdraw(const std::string& deviceFingerprint) {
  if (!request_ || request_->deviceFingerprint != deviceFingerprint) {
    return false;
  }
  request_.reset();
  decide_ = nullptr;
  return true;
}

std::optional<ApprovalDesk::Clock::time_point> ApprovalDesk::deadline() const {
  if (!request_) {
    return std::nullopt;
  }
  return deadline_;
}

}  // namespace zelvo
