#pragma once

#include "core/link/pairing_request.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace zelvo {

// The one pairing request waiting for the user's answer, and its rules: an
// answer counts once and only for the request shown (matched by the device's
// fingerprint), a newer request replaces the shown one, and the request
// lapses at the server's deadline or when the server withdraws it, after
// which no answer can look like success. A plain value with time passed in;
// the host controller keeps it on the main thread.
class ApprovalDesk {
public:
  using Clock = std::chrono::steady_clock;
  using Decision = std::function<void(bool approved)>;

  // What an answer did.
  enum class Outcome {
    answered,     // the decision was called with the answer
    notPending,   // nothing is waiting
    otherDevice,  // the answer was for a request that is no longer shown
  };

  explicit ApprovalDesk(Clock::duration timeout) : timeout_(timeout) {}

  // Shows `request` until `now` + the timeout; a request already shown is
  // dropped without an answer (the server has stopped waiting for it).
  void present(PairingRequest request, Decision decide, Clock::time_point now);

  // The user's answer for the device with this fingerprint.
  Outcome answer(const std::string& deviceFingerprint, bool allow);

  // True when the shown request lapsed at `now` and was cleared.
  bool expire(Clock::time_point now);

  // The server can no longer take an answer for the request of the device
  // with this fingerprint (its link ended): true when that request was
  // shown and is now cleared, unanswered.
  bool withdraw(const std::string& deviceFingerprint);

  const std::optional<PairingRequest>& pending() const { return request_; }
  std::optional<Clock::time_point> deadline() const;
  Clock::duration timeout() const { return timeout_; }

private:
  const Clock::duration timeout_;
  std::optional<PairingRequest> request_;
  Decision decide_;
  Clock::time_point deadline_{};
};

}  // namespace zelvo
