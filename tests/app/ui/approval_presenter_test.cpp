/*
 * Drives an ApprovalPresenter from a fake host: requests published on the host appear in the
 * presenter, and its answers are read back from approvalAnswers as pairs of fingerprint and
 * verdict. Two clocks are involved. The guard that ignores Return on a fresh sheet runs on the
 * fixture's now_, moved by hand, while a request's deadline is real UTC time. No test therefore
 * has to sleep.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "app/ui/approval_presenter.h"
#include "tests/support/fake_host_controller.h"

namespace zelvo::ui {
namespace {

using Answer = FakeHostController::Answer;
using namespace std::chrono_literals;

PairingRequest request(const char* name, const char* fingerprint) { return {name, fingerprint, "482 913"}; }

class ApprovalPresenterTest : public ::testing::Test {
protected:
  ApprovalPresenterTest() {
    presenter_.setClock([this] { return now_; });
    presenter_.setHost(&host_);
  }

  // Without a valid deadline the request gets 55 seconds from now, so it is still open while the
  // test runs.
  void ask(const char* name, const char* fingerprint, QDateTime deadline = {}) {
    host_.publishPendingApproval(request(name, fingerprint),
                                 deadline.isValid() ? deadline : QDateTime::currentDateTimeUtc().addSecs(55));
  }

  // Declared before presenter_, which holds its address, so it is destroyed after it.
  FakeHostController host_;
  ApprovalPresenter presenter_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + 100s;
};

TEST_F(ApprovalPresenterTest, MirrorsThePendingRequest) {
  EXPECT_FALSE(presenter_.shown());
  ask("Ana's iPhone", "FP-A");
  EXPECT_TRUE(presenter_.shown());
  // The name sits between U+2068 and U+2069, the Unicode isolates that keep a right-to-left name
  // from reordering the text around it.
  EXPECT_EQ(presenter_.title(), QString::fromUtf8("Allow \u201C\u2068Ana's iPhone\u2069\u201D to connect?"));
  EXPECT_EQ(presenter_.shortCode(), "482 913");
  EXPECT_EQ(presenter_.deviceFingerprint(), "FP-A");
  host_.publishPendingApproval(std::nullopt);
  EXPECT_FALSE(presenter_.shown());
  EXPECT_TRUE(host_.approvalAnswers.empty()) << "closing on the controller's word sends nothing";
}

TEST_F(ApprovalPresenterTest, ButtonsAnswerTheShownRequest) {
  ask("Ana's iPhone", "FP-A");
  presenter_.allow();
  ask("Bo's iPad", "FP-B");
  presenter_.decline();
  const std::vector<Answer> expected = {{"FP-A", true}, {"FP-B", false}};
  EXPECT_EQ(host_.approvalAnswers, expected);
}

TEST_F(ApprovalPresenterTest, ReturnWaitsOneSecondAfterTheSheetAppears) {
  struct Step {
    const char* label;
    std::chrono::milliseconds after;
    bool answers;
  };
  ask("Ana's iPhone", "FP-A");
  const auto shownAt = now_;
  for (const Step& step :
       {Step{"at once", 0ms, false}, Step{"just before", 999ms, false}, Step{"one second", 1000ms, true}}) {
    SCOPED_TRACE(step.label);
    // Set from shownAt, not added up, so each step is the full time since the sheet appeared. The
    // limit is inclusive: 999 ms is refused, 1000 ms answers. Refused presses leave the request
    // open for the last step.
    now_ = shownAt + step.after;
    EXPECT_EQ(presenter_.returnPressed(), step.answers);
  }
  EXPECT_EQ(host_.approvalAnswers, (std::vector<Answer>{{"FP-A", true}}));
}

TEST_F(ApprovalPresenterTest, AnotherDevicesRequestRestartsTheReturnGuard) {
  ask("Ana's iPhone", "FP-A");
  // Five seconds clear the guard. Publishing FP-A again at that same instant must not restart it,
  // whereas FP-B starts a fresh second.
  now_ += 5s;
  ask("Ana's iPhone", "FP-A");  // the same device keeps the sheet
  EXPECT_TRUE(presenter_.returnPressed());
  ask("Bo's iPad", "FP-B");
  EXPECT_FALSE(presenter_.returnPressed()) << "a new sheet";
  now_ += 1s;
  EXPECT_TRUE(presenter_.returnPressed());
  EXPECT_EQ(host_.approvalAnswers, (std::vector<Answer>{{"FP-A", true}, {"FP-B", true}}));
}

TEST_F(ApprovalPresenterTest, DismissalDeclinesOnlyTheShownRequestOnce) {
  ask("Ana's iPhone", "FP-A");
  presenter_.dismissed();
  EXPECT_EQ(host_.approvalAnswers, (std::vector<Answer>{{"FP-A", false}}));

  // Answered: the controller clears it; a late dismissal sends nothing.
  host_.publishPendingApproval(std::nullopt);
  // With the request cleared there is nothing left to decline, so the count stays at one.
  presenter_.dismissed();
  EXPECT_EQ(host_.approvalAnswers.size(), 1u);
}

TEST_F(ApprovalPresenterTest, AnExpiredRequestCanOnlyBeDeclined) {
  ask("Ana's iPhone", "FP-A", QDateTime::currentDateTimeUtc().addSecs(-1));
  // Moves past the one-second guard, so that the refused Return below is down to the deadline,
  // which passed a second ago.
  now_ += 2s;
  presenter_.allow();
  EXPECT_FALSE(presenter_.returnPressed());
  EXPECT_TRUE(host_.approvalAnswers.empty());
  presenter_.decline();
  EXPECT_EQ(host_.approvalAnswers, (std::vector<Answer>{{"FP-A", false}}));
}

}  // namespace
}  // namespace zelvo::ui
