#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/link/auth_failure.h"
#include "core/link/handshake_records.h"
#include "core/link/invitation.h"

namespace zelvo {

// The host's one pending invitation and whether a pairing attempt holds it.
// Idle (none) -> issued -> reserved (a valid proof was seen, its approval
// not yet ended) -> idle once the approval completes; `issue` and `cancel`
// work from any state. The host controller issues and cancels on the main
// thread, the host server reserves and completes on its queue: every
// operation runs whole under one lock.
class InvitationRegistry {
public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `lifetime`: how long a new invitation is valid (the host uses 120 s).
  // `clock`: the wall clock of the operations called without `now`.
  explicit InvitationRegistry(std::chrono::duration<double> lifetime, Clock clock = nullptr);

  InvitationRegistry(const InvitationRegistry&) = delete;
  InvitationRegistry& operator=(const InvitationRegistry&) = delete;

  // A new invitation with a fresh secret and id, valid until `now` plus the
  // lifetime (rounded down to whole seconds); it replaces any pending one.
  Invitation issue(std::string hostName, std::string hostFingerprint, std::vector<Route> routes,
                   std::chrono::system_clock::time_point now);
  Invitation issue(std::string hostName, std::string hostFingerprint, std::vector<Route> routes);

  // A copy of the pending invitation.
  std::optional<Invitation> current() const;
  // The pending invitation's id while a pairing attempt holds it.
  std::optional<std::string> reservedID() const;

  // Drops the pending invitation.
  void cancel();

  // Checks a pairing proof against the pending invitation and the handshake
  // transcript; on success the invitation is reserved and nothing is
  // returned, else the refusal to answer with. An expired invitation is
  // dropped.
  std::optional<AuthFailure> reserve(const PairingProof& proof, std::span<const std::uint8_t> transcript,
                                     std::chrono::system_clock::time_point now);
  std::optional<AuthFailure> reserve(const PairingProof& proof, std::span<const std::uint8_t> transcript);

  // Ends the approval of the invitation with this id, whatever the user
  // answered: the invitation is used up. Another id changes nothing.
  void complete(const std::string& id);

private:
  const std::chrono::duration<double> lifetime_;
  const Clock clock_;
  mutable std::mutex lock_;
  std::optional<Invitation> pending_;
  bool reserved_ = false;
};

}  // namespace zelvo
