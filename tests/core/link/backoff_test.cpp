/*
 * Checks the delays between attempts: they double from the base to a cap, are scaled by a jitter
 * factor the caller passes in, and end when the attempts are used up. Passing the factor in keeps
 * the expected values exact; the random draw that supplies it is tested apart, with a fixed seed.
 */
#include "core/link/backoff.h"
#include "core/link/relay_agent.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

namespace zelvo {
namespace {

TEST(BackoffTest, DoublesUpToTheCapThenStaysThere) {
  Backoff backoff(std::numeric_limits<std::int64_t>::max(), 2.0, 60.0);
  const std::vector<double> expected = {2, 4, 8, 16, 32, 60, 60, 60};
  for (double delay : expected) {
    EXPECT_DOUBLE_EQ(*backoff.next(1.0), delay);
  }
  backoff.reset();
  EXPECT_DOUBLE_EQ(*backoff.next(1.0), 2.0);
}

TEST(BackoffTest, JitterScalesTheDelay) {
  struct Case {
    int priorAttempts;
    double jitter;
    double expected;
  };
  // Five earlier attempts use up 2, 4, 8, 16 and 32, so the sixth is capped at 60. Jitter applies
  // after the cap: 60 * 1.2 gives 72, above it.
  for (const auto& c : std::vector<Case>{{0, 0.8, 1.6}, {0, 1.2, 2.4}, {5, 0.8, 48}, {5, 1.2, 72}}) {
    Backoff backoff(std::numeric_limits<std::int64_t>::max(), 2.0, 60.0);
    for (int i = 0; i < c.priorAttempts; ++i) {
      backoff.next(1.0);
    }
    EXPECT_DOUBLE_EQ(*backoff.next(c.jitter), c.expected);
  }
}

TEST(BackoffTest, GivesNothingOnceTheAttemptsAreUsedAndSurvivesHugeAttemptCounts) {
  Backoff limited(2, 2.0, 60.0);
  EXPECT_TRUE(limited.next(1.0));
  EXPECT_TRUE(limited.next(1.0));
  EXPECT_FALSE(limited.next(1.0));

  // Doubling 5000 times would overflow a double, so the cap must hold without relying on the plain
  // power.
  Backoff unlimited(std::numeric_limits<std::int64_t>::max(), 2.0, 60.0);
  for (int i = 0; i < 5000; ++i) {
    ASSERT_LE(*unlimited.next(1.0), 60.0);
  }
}

TEST(BackoffTest, AgentJitterStaysWithinTheClosedInterval) {
  std::mt19937_64 generator(42);
  double lowest = 2, highest = 0;
  for (int i = 0; i < 100000; ++i) {
    double jitter = RelayAgent::drawJitter(generator);
    ASSERT_GE(jitter, 0.8);
    ASSERT_LE(jitter, 1.2);
    lowest = std::min(lowest, jitter);
    highest = std::max(highest, jitter);
  }
  // Spread over the whole interval, not stuck at one value.
  EXPECT_LT(lowest, 0.81);
  // An even draw puts about 2500 of the 100000 values in each outer 0.01 of the 0.4-wide interval.
  EXPECT_GT(highest, 1.19);
}

}  // namespace
}  // namespace zelvo
