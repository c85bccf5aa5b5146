/*
 * Holds one pending invitation and decides whether a pairing proof may claim it. `issue` fills the
 * slot, `reserve` checks a proof and marks the invitation as held, and `complete` or `cancel`
 * empties the slot. The slot and the mark are touched only under the lock; the overloads without
 * `now` read the clock before it is taken.
 */
#include "core/link/invitation_registry.h"

#include "core/link/crypto/constant_time.h"
#include "core/link/crypto/hmac.h"
#include "core/link/crypto/random.h"
#include "core/protocol/uuid.h"

namespace zelvo {

InvitationRegistry::InvitationRegistry(std::chrono::duration<double> lifetime, Clock clock)
    : lifetime_(lifetime), clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

Invitation InvitationRegistry::issue(std::string hostName, std::string hostFingerprint, std::vector<Route> routes,
                                     std::chrono::system_clock::time_point now) {
  // Issued at 1000.7 with a lifetime of 120 s, this is 1120.7, which is stored below as 1120.
  const auto expiry =
      now.time_since_epoch() + std::chrono::duration_cast<std::chrono::system_clock::duration>(lifetime_);
  Invitation invitation{
      .v = 1,
      .id = Uuid::random().toString(),
      .secret = randomBytes(32),
      .hostName = std::move(hostName),
      .hostFingerprint = std::move(hostFingerprint),
      .routes = std::move(routes),
      .expiresAt = std::chrono::floor<std::chrono::seconds>(expiry).count(),
  };
  std::lock_guard guard(lock_);
  pending_ = invitation;
  reserved_ = false;
  return invitation;
}

Invitation InvitationRegistry::issue(std::string hostName, std::string hostFingerprint, std::vector<Route> routes) {
  return issue(std::move(hostName), std::move(hostFingerprint), std::move(routes), clock_());
}

std::optional<Invitation> InvitationRegistry::current() const {
  std::lock_guard guard(lock_);
  return pending_;
}

std::optional<std::string> InvitationRegistry::reservedID() const {
  std::lock_guard guard(lock_);
  // Both tests are needed: `reserve` can drop an expired invitation and leave `reserved_` set.
  if (!pending_ || !reserved_) {
    return std::nullopt;
  }
  return pending_->id;
}

void InvitationRegistry::cancel() {
  std::lock_guard guard(lock_);
  pending_.reset();
  reserved_ = false;
}

std::optional<AuthFailure> InvitationRegistry::reserve(const PairingProof& proof,
                                                       std::span<const std::uint8_t> transcript,
                                                       std::chrono::system_clock::time_point now) {
  std::lock_guard guard(lock_);
  if (!pending_ || pending_->id != proof.invitationID) {
    return AuthFailure::invitationInvalid;
  }
  if (isExpired(pending_->expiresAt, now)) {
    // `reserved_` stays: an approval that began in time may still complete.
    pending_.reset();
    return AuthFailure::invitationExpired;
  }
  // Tested before the proof, so while one attempt holds the invitation, another with its id is
  // told it is used, whatever its MAC.
  if (reserved_) {
    return AuthFailure::invitationUsed;
  }
  // The secret keys an HMAC over this handshake's transcript, so a proof made for another
  // transcript does not match. A mismatch leaves the invitation pending and unreserved.
  const HmacSha256Tag expected = hmacSha256(pending_->secret, transcript);
  if (!constantTimeEqual(expected, proof.mac)) {
    return AuthFailure::invitationInvalid;
  }
  reserved_ = true;
  return std::nullopt;
}

std::optional<AuthFailure> InvitationRegistry::reserve(const PairingProof& proof,
                                                       std::span<const std::uint8_t> transcript) {
  return reserve(proof, transcript, clock_());
}

void InvitationRegistry::complete(const std::string& id) {
  std::lock_guard guard(lock_);
  // Comparing ids keeps a late answer to an old invitation from using up one issued since.
  if (pending_ && pending_->id == id) {
    pending_.reset();
    reserved_ = false;
  }
}

}  // namespace zelvo
