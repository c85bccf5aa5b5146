/*
 * Takes an approval desk through the answer, replacement, expiry and withdrawal of a pairing
 * request. Time is passed in as fixed points, so no test waits. present() stores a request
 * together with its decision callback, and an answer() with the matching fingerprint runs that
 * callback. The other ways a request ends must leave the callback uncalled, which the tests see as
 * an empty vector, distinct from a recorded false for a decline.
 */
#include "app/host/pairing/approval_desk.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using Outcome = ApprovalDesk::Outcome;

const ApprovalDesk::Clock::time_point t0{100s};
const PairingRequest phone{"Phone", "fp-phone", "111 222"};
const PairingRequest tablet{"Tablet", "fp-tablet", "333 444"};

// Records every call of a decision.
struct Answers {
  std::vector<bool> phone;
  std::vector<bool> tablet;
};

struct AnswerCase {
  const char* name;
  std::string fingerprint;
  bool allow;
  Outcome outcome;
  // Values the callback must have received: one element after an answer that counts, empty when
  // the callback must not run.
  std::vector<bool> decided;
  bool stillPending;
};

TEST(ApprovalDeskTest, AnswerCountsOnlyForTheRequestShown) {
  const AnswerCase cases[] = {
      {"allow", "fp-phone", true, Outcome::answered, {true}, false},
      {"decline", "fp-phone", false, Outcome::answered, {false}, false},
      {"dismissal of another device's sheet", "fp-tablet", false, Outcome::otherDevice, {}, true},
      {"allow for another device", "fp-tablet", true, Outcome::otherDevice, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApprovalDesk desk(55s);
    std::vector<bool> decided;
    desk.present(
        phone, [&](bool allow) { decided.push_back(allow); }, t0);
    EXPECT_EQ(desk.answer(c.fingerprint, c.allow), c.outcome);
    EXPECT_EQ(decided, c.decided);
    EXPECT_EQ(desk.pending().has_value(), c.stillPending);
  }
}

TEST(ApprovalDeskTest, SecondAnswerDoesNothing) {
  ApprovalDesk desk(55s);
  std::vector<bool> decided;
  desk.present(
      phone, [&](bool allow) { decided.push_back(allow); }, t0);
  EXPECT_EQ(desk.answer("fp-phone", true), Outcome::answered);
  EXPECT_EQ(desk.answer("fp-phone", false), Outcome::notPending);
  EXPECT_EQ(decided, std::vector<bool>{true});
  EXPECT_EQ(desk.deadline(), std::nullopt);
}

TEST(ApprovalDeskTest, NewerRequestReplacesTheShownOneWithoutAnsweringIt) {
  ApprovalDesk desk(55s);
  Answers answers;
  desk.present(
      phone, [&](bool allow) { answers.phone.push_back(allow); }, t0);
  desk.present(
      tablet, [&](bool allow) { answers.tablet.push_back(allow); }, t0 + 10s);
  EXPECT_EQ(desk.pending(), tablet);
  // The deadline is counted from the newer request: 10 s + 55 s = 65 s after t0, where the phone's
  // would have been 55 s.
  EXPECT_EQ(desk.deadline(), t0 + 65s);
  // An answer for the replaced phone must also leave the tablet pending, or the next line could
  // not be answered.
  EXPECT_EQ(desk.answer("fp-phone", true), Outcome::otherDevice);
  EXPECT_EQ(desk.answer("fp-tablet", true), Outcome::answered);
  EXPECT_TRUE(answers.phone.empty());
  EXPECT_EQ(answers.tablet, std::vector<bool>{true});
}

TEST(ApprovalDeskTest, RequestLapsesAtTheServersDeadline) {
  ApprovalDesk desk(55s);
  std::vector<bool> decided;
  desk.present(
      phone, [&](bool allow) { decided.push_back(allow); }, t0);
  EXPECT_EQ(desk.deadline(), t0 + 55s);

  // The deadline itself is already too late: one nanosecond earlier the request stays, at exactly
  // 55 s it lapses. expire() returns true only for the call that clears something, so the one at
  // 56 s gives false.
  EXPECT_FALSE(desk.expire(t0 + 55s - 1ns));
  EXPECT_EQ(desk.pending(), phone);
  EXPECT_TRUE(desk.expire(t0 + 55s));
  EXPECT_EQ(desk.pending(), std::nullopt);
  EXPECT_FALSE(desk.expire(t0 + 56s));

  // A late "Allow" finds nothing and reaches no decision.
  EXPECT_EQ(desk.answer("fp-phone", true), Outcome::notPending);
  EXPECT_TRUE(decided.empty());
}

TEST(ApprovalDeskTest, WithdrawnRequestIsClearedUnansweredAndALaterAllowReachesNothing) {
  ApprovalDesk desk(55s);
  std::vector<bool> decided;
  desk.present(
      phone, [&](bool allow) { decided.push_back(allow); }, t0);
  // Another device's request is not the one shown.
  EXPECT_FALSE(desk.withdraw("fp-tablet"));
  EXPECT_EQ(desk.pending(), phone);
  EXPECT_TRUE(desk.withdraw("fp-phone"));
  EXPECT_EQ(desk.pending(), std::nullopt);
  EXPECT_EQ(desk.deadline(), std::nullopt);
  // Withdrawing the same request again finds nothing, so the result tells whether this call
  // cleared it.
  EXPECT_FALSE(desk.withdraw("fp-phone"));

  EXPECT_EQ(desk.answer("fp-phone", true), Outcome::notPending);
  EXPECT_TRUE(decided.empty());
}

TEST(ApprovalDeskTest, ExpiryOfAReplacedRequestKeepsTheNewerOne) {
  ApprovalDesk desk(55s);
  desk.present(
      phone, [](bool) {}, t0);
  desk.present(
      tablet, [](bool) {}, t0 + 30s);
  // The first request's deadline: the newer one still has 30 s.
  EXPECT_FALSE(desk.expire(t0 + 55s));
  EXPECT_EQ(desk.pending(), tablet);
  // The tablet was presented at 30 s, so it lapses at 30 s + 55 s = 85 s.
  EXPECT_TRUE(desk.expire(t0 + 85s));
}

TEST(ApprovalDeskTest, DecisionThatAsksAgainSeesNothingPending) {
  ApprovalDesk desk(55s);
  std::optional<Outcome> inner;
  // The callback calls answer() on the same desk while the outer answer() is still running. The
  // inner notPending shows that the request is cleared before the decision runs; otherwise the
  // same callback would be entered again.
  desk.present(
      phone, [&](bool) { inner = desk.answer("fp-phone", false); }, t0);
  EXPECT_EQ(desk.answer("fp-phone", true), Outcome::answered);
  EXPECT_EQ(inner, Outcome::notPending);
}

}  // namespace
}  // namespace zelvo
