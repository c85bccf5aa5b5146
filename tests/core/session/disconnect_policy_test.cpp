#include "core/session/disconnect_policy.h"

#include <gtest/gtest.h>

#include <ctime>

namespace zelvo {
namespace {

using Action = DisconnectPolicy::Action;
using EndReason = DisconnectPolicy::EndReason;
using Phase = DisconnectPolicy::Phase;
using namespace std::chrono_literals;

const Uuid sessionA = *Uuid::parse("00000000-0000-0000-0000-00000000000A");
const Uuid sessionB = *Uuid::parse("00000000-0000-0000-0000-00000000000B");
const DisconnectPolicy::Instant t0{1000s};

struct EndCase {
  const char* name;
  std::optional<Action> approved;
  Uuid endedSession;
  EndReason reason;
  bool localUserActive;
  std::optional<Action> result;
  Phase phaseAfter;
};

TEST(DisconnectPolicyTest, EndDecidesByReasonSessionAndActivity) {
  const EndCase cases[] = {
      {"no action approved", std::nullopt, sessionA, EndReason::verifiedPeerDisconnect, false, std::nullopt,
       Phase::idle},
      {"no action, link lost", std::nullopt, sessionA, EndReason::linkLost, false, std::nullopt, Phase::idle},
      {"another session", Action::lock, sessionB, EndReason::verifiedPeerDisconnect, false, std::nullopt,
       Phase::active},
      {"goodbye acts now", Action::lock, sessionA, EndReason::verifiedPeerDisconnect, false, Action::lock, Phase::idle},
      {"goodbye with sleep", Action::sleep, sessionA, EndReason::verifiedPeerDisconnect, false, Action::sleep,
       Phase::idle},
      {"goodbye, user at the machine", Action::lock, sessionA, EndReason::verifiedPeerDisconnect, true, std::nullopt,
       Phase::idle},
      {"link lost waits", Action::lock, sessionA, EndReason::linkLost, false, std::nullopt, Phase::waiting},
      {"link lost, user at the machine", Action::lock, sessionA, EndReason::linkLost, true, std::nullopt, Phase::idle},
      {"host stopped", Action::lock, sessionA, EndReason::hostStopped, false, std::nullopt, Phase::idle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DisconnectPolicy policy;
    policy.begin(sessionA, c.approved);
    EXPECT_EQ(policy.end(c.endedSession, c.reason, t0, c.localUserActive), c.result);
    EXPECT_EQ(policy.phase(), c.phaseAfter);
  }
}

TEST(DisconnectPolicyTest, NewPolicyIsIdleAndEndDoesNothing) {
  DisconnectPolicy policy;
  EXPECT_EQ(policy.phase(), Phase::idle);
  EXPECT_EQ(policy.end(sessionA, EndReason::verifiedPeerDisconnect, t0, false), std::nullopt);
  EXPECT_EQ(policy.phase(), Phase::idle);
  EXPECT_EQ(policy.pending(), std::nullopt);
}

TEST(DisconnectPolicyTest, LostLinkActsAtItsDeadline) {
  DisconnectPolicy policy;
  policy.begin(sessionA, Action::lock);
  ASSERT_EQ(policy.end(sessionA, EndReason::linkLost, t0, false), std::nullopt);
  const auto pending = policy.pending();
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(*pending, (DisconnectPolicy::Pending{sessionA, t0 + 60s, Action::lock}));

  EXPECT_EQ(policy.expire(*pending, t0 + 60s - 1ns, false), std::nullopt);
  EXPECT_EQ(policy.phase(), Phase::waiting);
  EXPECT_EQ(policy.expire(*pending, t0 + 60s, false), Action::lock);
  EXPECT_EQ(policy.phase(), Phase::idle);
  EXPECT_EQ(policy.expire(*pending, t0 + 61s, false), std::nullopt);
}

TEST(DisconnectPolicyTest, ExpireRefusesAnyOtherPending) {
  const DisconnectPolicy::Pending real{sessionA, t0 + 60s, Action::lock};
  const DisconnectPolicy::Pending others[] = {
      {sessionB, t0 + 60s, Action::lock},
      {sessionA, t0 + 61s, Action::lock},
      {sessionA, t0 + 60s, Action::sleep},
  };
  for (const auto& other : others) {
    DisconnectPolicy policy;
    policy.begin(sessionA, Action::lock);
    policy.end(sessionA, EndReason::linkLost, t0, false);
    EXPECT_EQ(policy.expire(other, t0 + 120s, false), std::nullopt);
    EXPECT_EQ(policy.pending(), real);
  }
}

TEST(DisconnectPolicyTest, LocalActivityDropsTheWaitingAction) {
  DisconnectPolicy policy;
  policy.begin(sessionA, Action::lock);
  policy.end(sessionA, EndReason::linkLost, t0, false);
  const auto pending = *policy.pending();
  policy.noteLocalActivity();
  EXPECT_EQ(policy.phase(), Phase::idle);
  EXPECT_EQ(policy.expire(pending, t0 + 60s, false), std::nullopt);

  // At the deadline, a user at the machine also stops it.
  policy.begin(sessionA, Action::lock);
  policy.end(sessionA, EndReason::linkLost, t0, false);
  EXPECT_EQ(policy.expire(*policy.pending(), t0 + 60s, true), std::nullopt);
  EXPECT_EQ(policy.phase(), Phase::idle);

  // Activity while a session runs leaves it running.
  policy.begin(sessionA, Action::lock);
  policy.noteLocalActivity();
  EXPECT_EQ(policy.phase(), Phase::active);
}

TEST(DisconnectPolicyTest, BeginAndCancelOverrideAnyState) {
  DisconnectPolicy policy;
  policy.begin(sessionA, Action::lock);
  policy.end(sessionA, EndReason::linkLost, t0, false);
  policy.begin(sessionB, std::nullopt);
  EXPECT_EQ(policy.phase(), Phase::active);
  EXPECT_EQ(policy.pending(), std::nullopt);
  policy.cancel();
  EXPECT_EQ(policy.phase(), Phase::idle);
}

BootClock::time_point bootTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return BootClock::time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

TEST(DisconnectPolicyTest, InstantsCountOnTheBootClock) {
  const auto before = bootTimeNow();
  const auto now = BootClock::now();
  const auto after = bootTimeNow();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace zelvo
