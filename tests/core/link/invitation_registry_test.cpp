/*
 * Exercises the registry that holds one pairing invitation at a time and moves it from issued to
 * reserved to gone. Most of the state coverage is a table: a Scenario is a list of Steps, replayed
 * against a new registry while the test keeps its own copies of the current and previous
 * invitation. Times are passed in as seconds since 1970, so expiry needs no waiting. A proof is an
 * HMAC over a transcript keyed with the invitation's secret; validProof makes a correct one, which
 * some steps then spoil. The last test races threads for a single reservation.
 */
#include "core/link/invitation_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "core/link/crypto/hmac.h"

namespace zelvo {
namespace {

using std::chrono::system_clock;
using namespace std::chrono_literals;

// Goes through duration<double> so that a test can name a fraction of a second, such as 1119.999,
// the last moment tried before an expiry of 1120.
system_clock::time_point at(double secondsSince1970) {
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(std::chrono::duration<double>(secondsSince1970)));
}

const Bytes kTranscript(32, 0x5C);

// The MAC fits just this invitation's secret and this transcript. Passing another transcript gives
// a well-formed MAC that reserve must refuse when it is handed kTranscript.
PairingProof validProof(const Invitation& invitation, const Bytes& transcript = kTranscript) {
  const HmacSha256Tag mac = hmacSha256(invitation.secret, transcript);
  return PairingProof{invitation.id, Bytes(mac.begin(), mac.end())};
}

TEST(InvitationRegistry, IssueMakesAFreshInvitationThatExpiresInWholeSeconds) {
  InvitationRegistry registry(120s);
  EXPECT_FALSE(registry.current());
  // 1000.7 plus 120 seconds is 1120.7; the expected 1120 shows that the fraction is cut off and
  // not rounded up to 1121.
  const Invitation first = registry.issue("Studio", "FP", {Route::bonjour("Studio")}, at(1000.7));
  EXPECT_EQ(first.v, 1);
  EXPECT_EQ(first.expiresAt, 1120);
  EXPECT_EQ(first.secret.size(), 32u);
  // The id must look like a random UUID in upper case: the third group starts with 4, the fourth
  // with 8, 9, A or B.
  EXPECT_TRUE(
      std::regex_match(first.id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << first.id;
  EXPECT_EQ(first.hostName, "Studio");
  EXPECT_EQ(first.hostFingerprint, "FP");
  EXPECT_EQ(first.routes, std::vector<Route>{Route::bonjour("Studio")});
  EXPECT_EQ(registry.current(), first);

  // Same arguments and same time as the first call, so a difference in id or secret cannot come
  // from the inputs.
  const Invitation second = registry.issue("Studio", "FP", {Route::bonjour("Studio")}, at(1000.7));
  EXPECT_NE(second.id, first.id);
  EXPECT_NE(second.secret, first.secret);
  EXPECT_EQ(registry.current(), second);
}

TEST(InvitationRegistry, OperationsWithoutATimeUseTheClock) {
  system_clock::time_point now = at(5000.2);
  // The clock reads now by reference, so assigning to now moves the time for calls that pass none.
  InvitationRegistry registry(120s, [&] { return now; });
  const Invitation invitation = registry.issue("H", "F", {Route::relay("F")});
  EXPECT_EQ(invitation.expiresAt, 5120);
  // Exactly the expiry second (5000.2 + 120, cut to 5120), which already counts as expired.
  now = at(5120);
  EXPECT_EQ(registry.reserve(validProof(invitation), kTranscript), AuthFailure::invitationExpired);
}

// One step of a scenario against the registry.
struct Step {
  enum Kind {
    issue,       // a new invitation, which becomes "the current one"
    reserve,     // with a valid proof of the current invitation
    reserveOld,  // with a valid proof of the invitation issued before the current one
    reserveWrongMac,
    reserveShortMac,
    reserveOtherId,
    reserveOtherTranscript,
    complete,  // the current invitation's id
    completeOld,
    completeOther,  // an id nobody issued
    cancel,
    expectPending,  // the current invitation is still pending
    expectNone,
  };
  Kind kind;
  // 1000 is also when a plain issue step issues, so a reserve without a time falls 120 seconds
  // before expiry. Steps that take no time ignore this field.
  double now = 1000;
  // Left empty, a reserve step must be accepted.
  std::optional<AuthFailure> expected = std::nullopt;  // for the reserve steps
};

struct Scenario {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // or underscores.
  const char* name;
  std::vector<Step> steps;
};

class InvitationRegistryStates : public ::testing::TestWithParam<Scenario> {};

// Keeping both invitations here lets a step use one after the registry has dropped it. The steps
// that spoil a proof, and complete, dereference current, so a scenario must issue first;
// reserveOld and completeOld dereference old and need two issues.
TEST_P(InvitationRegistryStates, Scenario) {
  InvitationRegistry registry(120s);  // issued at 1000: expires at 1120
  std::optional<Invitation> current;
  std::optional<Invitation> old;
  int index = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    // The outer optional says whether this step called reserve at all; the inner one is reserve's
    // answer, where empty means accepted. A single level could not tell an accepted proof from a
    // step that asked nothing.
    std::optional<std::optional<AuthFailure>> answer;
    switch (step.kind) {
      case Step::issue:
        // Has to come before current is overwritten, or old would be the new invitation.
        old = current;
        current = registry.issue("H", "F", {Route::relay("F")}, at(step.now));
        break;
      case Step::reserve:
        // Before any issue, a well-formed proof of an invitation never issued.
        answer = registry.reserve(
            current ? validProof(*current) : PairingProof{"6F9619FF-8B86-4011-B42D-00C04FC964FF", Bytes(32, 7)},
            kTranscript, at(step.now));
        break;
      case Step::reserveOld:
        answer = registry.reserve(validProof(*old), kTranscript, at(step.now));
        break;
      case Step::reserveWrongMac: {
        PairingProof proof = validProof(*current);
        // Flips one bit of the last byte. The length stays 32, so the content alone must cause the
        // refusal, and a comparison that stopped early would miss it.
        proof.mac[31] ^= 1;
        answer = registry.reserve(proof, kTranscript, at(step.now));
        break;
      }
      case Step::reserveShortMac: {
        PairingProof proof = validProof(*current);
        // The remaining 31 bytes are a true prefix of the right MAC, so comparing just the bytes
        // present would wrongly match.
        proof.mac.pop_back();
        answer = registry.reserve(proof, kTranscript, at(step.now));
        break;
      }
      case Step::reserveOtherId: {
        PairingProof proof = validProof(*current);
        // The MAC stays correct for the current secret, leaving the id as the one thing wrong.
        proof.invitationID = "00000000-0000-4000-8000-000000000000";
        answer = registry.reserve(proof, kTranscript, at(step.now));
        break;
      }
      case Step::reserveOtherTranscript:
        answer = registry.reserve(validProof(*current, Bytes(32, 0x01)), kTranscript, at(step.now));
        break;
      case Step::complete:
        registry.complete(current->id);
        break;
      case Step::completeOld:
        registry.complete(old->id);
        break;
      case Step::completeOther:
        registry.complete("00000000-0000-4000-8000-000000000000");
        break;
      case Step::cancel:
        registry.cancel();
        break;
      case Step::expectPending:
        EXPECT_EQ(registry.current(), current);
        break;
      case Step::expectNone:
        EXPECT_FALSE(registry.current());
        break;
    }
    if (answer) {
      EXPECT_EQ(*answer, step.expected) << (*answer ? toString(**answer) : "accepted") << " instead of "
                                        << (step.expected ? toString(*step.expected) : "accepted");
    }
  }
}

using S = Step;
constexpr auto kInvalid = AuthFailure::invitationInvalid;
constexpr auto kExpired = AuthFailure::invitationExpired;
constexpr auto kUsed = AuthFailure::invitationUsed;

// Step entries read {kind, now, expected}. In ExpiryEqualToNowDropsIt the reserve at 1120 removes
// the invitation, so a later one at 1000 gets invitationInvalid, not invitationExpired. In
// UsedBeforeExpiredCheckOrder the reserve at 1200 meets an invitation that is both reserved and
// past 1120, and expired is the answer reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvitationRegistryStates,
    ::testing::Values(
        Scenario{"IdleRefuses", {{S::expectNone}, {S::reserve, 1000, kInvalid}, {S::cancel}, {S::expectNone}}},
        Scenario{"ReserveCompleteUsesItUp",
                 {{S::issue},
                  {S::reserve},
                  {S::reserve, 1000, kUsed},
                  {S::expectPending},
                  {S::complete},
                  {S::expectNone},
                  {S::reserve, 1000, kInvalid}}},
        Scenario{"BadProofsLeaveItReservable",
                 {{S::issue},
                  {S::reserveShortMac, 1000, kInvalid},
                  {S::reserveWrongMac, 1000, kInvalid},
                  {S::reserveOtherId, 1000, kInvalid},
                  {S::reserveOtherTranscript, 1000, kInvalid},
                  {S::expectPending},
                  {S::reserve}}},
        Scenario{"ExpiryEqualToNowDropsIt",
                 {{S::issue}, {S::reserve, 1120, kExpired}, {S::expectNone}, {S::reserve, 1000, kInvalid}}},
        Scenario{"LastMomentIsStillValid", {{S::issue}, {S::reserve, 1119.999}}},
        Scenario{"UsedBeforeExpiredCheckOrder",
                 {{S::issue},
                  {S::reserve},
                  {S::reserve, 1200, kExpired},
                  {S::expectNone},
                  // The approval that began in time completes into nothing...
                  {S::complete},
                  {S::expectNone},
                  // ...and a fresh invitation starts unreserved.
                  {S::issue, 1300},
                  {S::reserve, 1300}}},
        Scenario{"CompleteOfAnotherIdChangesNothing",
                 {{S::issue}, {S::reserve}, {S::completeOther}, {S::expectPending}, {S::reserve, 1000, kUsed}}},
        Scenario{"IssueReplacesAReservedInvitation",
                 {{S::issue},
                  {S::reserve},
                  {S::issue},
                  {S::reserveOld, 1000, kInvalid},
                  {S::completeOld},
                  {S::expectPending},
                  {S::reserve}}},
        Scenario{"CancelFromIssued", {{S::issue}, {S::cancel}, {S::expectNone}, {S::reserve, 1000, kInvalid}}},
        Scenario{"CancelFromReserved",
                 {{S::issue}, {S::reserve}, {S::cancel}, {S::expectNone}, {S::reserve, 1000, kInvalid}}}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// Checking the state and reserving must be one indivisible step: if two threads could both see the
// invitation unreserved, accepted would pass 1. An answer other than invitationUsed is counted
// nowhere, so it shows up as used falling below 7.
TEST(InvitationRegistry, OnlyOneOfManySimultaneousValidProofsReserves) {
  InvitationRegistry registry(120s);
  const Invitation invitation = registry.issue("H", "F", {Route::relay("F")}, at(1000));
  const PairingProof proof = validProof(invitation);
  std::atomic<int> accepted = 0;
  std::atomic<int> used = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The registry, proof and counters are captured by reference; they outlive the threads because
    // the joins come before the end of the test.
    threads.emplace_back([&] {
      const std::optional<AuthFailure> answer = registry.reserve(proof, kTranscript, at(1000));
      if (!answer) {
        ++accepted;
      } else if (*answer == AuthFailure::invitationUsed) {
        ++used;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(used, 7);
}

}  // namespace
}  // namespace zelvo
