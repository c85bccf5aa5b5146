#include "app/host/display/phone_display_control.h"
#include "app/host/display/phone_display_size.h"
#include "tests/support/fake_main_scheduler.h"
#include "tests/support/fake_virtual_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using State = PhoneDisplayControl::State;

TEST(PhoneDisplaySize, WidthTable) {
  struct Case {
    double aspect;
    int width;
  };
  const std::vector<Case> cases = {
      {2.1667, 1386},
      {2.1653, 1384},
      {1.5, 960},
      {1.3333, 852},
      {1.3, 832},
      {1.2999, 832},
      {1.0, 832},
      {0.0, 832},
      {-2.0, 832},
      {2.2, 1408},
      {3.5, 1408},
      {std::numeric_limits<double>::quiet_NaN(), 832},
      {std::numeric_limits<double>::infinity(), 1408},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(phoneDisplaySize(test.aspect), (PhoneDisplaySize{test.width, 640})) << "aspect " << test.aspect;
  }
}

TEST(PhoneDisplaySize, NameAndReplacement) {
  EXPECT_EQ(phoneDisplayName(std::string("Ana's phone")), "Ana's phone display");
  EXPECT_EQ(phoneDisplayName(std::nullopt), "iPhone display");

  struct Case {
    const char* name;
    std::uint32_t mainID;
    std::vector<std::uint32_t> online;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"the main display", 1, {1, 2, 9}, 1},
      {"main is the virtual one: first other online", 9, {9, 2, 3}, 2},
      {"no other display: the virtual one itself", 9, {9}, 9},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(replacementDisplay(9, test.mainID, test.online), test.expected) << test.name;
  }
}

// The controller's side: a display list that shows the new display only at
// the `listedAfter`-th refresh, a selection, and what was sent.
struct FakeHost {
  std::vector<std::uint32_t> listed{1};
  int listedAfter = 1;  // refreshes until a created display is listed
  int refreshes = 0;
  std::uint32_t selected = 1;
  std::uint32_t mainID = 1;
  std::vector<std::uint32_t> selections;
  std::vector<std::uint32_t> sharedInstead;
  int audioResumes = 0;
  std::vector<State> sent;
  std::vector<bool> published;
  std::optional<std::string> device;
  FakeVirtualDisplay* display = nullptr;
  PhoneDisplayControl* control = nullptr;

  PhoneDisplayControl::Hooks hooks() {
    PhoneDisplayControl::Hooks hooks;
    hooks.refreshDisplays = [this] {
      ++refreshes;
      listed = {1};
      if (display->display() && refreshes >= listedAfter) listed.push_back(*display->display());
    };
    hooks.isListed = [this](std::uint32_t id) { return std::count(listed.begin(), listed.end(), id) > 0; };
    hooks.selectedDisplayID = [this] { return selected; };
    hooks.mainDisplayID = [this] { return mainID; };
    hooks.selectDisplay = [this](std::uint32_t id) {
      selected = id;
      selections.push_back(id);
    };
    hooks.shareInstead = [this](std::uint32_t id) {
      selected = id;
      sharedInstead.push_back(id);
    };
    hooks.resumeAudio = [this] { ++audioResumes; };
    hooks.sendState = [this] { sent.push_back(control->state()); };
    hooks.publishActive = [this](bool active) { published.push_back(active); };
    hooks.deviceName = [this] { return device; };
    return hooks;
  }
};

class PhoneDisplayControlTest : public ::testing::Test {
protected:
  PhoneDisplayControlTest() {
    host_.display = &display_;
    control_ = std::make_unique<PhoneDisplayControl>(display_, scheduler_, host_.hooks());
    host_.control = control_.get();
  }

  // Enables the display and lets the adoption finish.
  std::uint32_t enableAndAdopt(double aspect = 2.1667) {
    control_->setPhoneDisplay(true, aspect);
    scheduler_.advance(PhoneDisplayControl::pollInterval * PhoneDisplayControl::pollTries);
    return *display_.display();
  }

  FakeMainScheduler scheduler_;
  FakeVirtualDisplay display_;
  FakeHost host_;
  std::unique_ptr<PhoneDisplayControl> control_;
};

TEST_F(PhoneDisplayControlTest, AdoptsTheNewDisplayOnceTheListShowsIt) {
  host_.device = "Ana's phone";
  host_.listedAfter = 3;
  control_->setPhoneDisplay(true, 2.1667);

  ASSERT_EQ(display_.created, (std::vector<FakeVirtualDisplay::Created>{{"Ana's phone display", 1386, 640}}));
  EXPECT_EQ(host_.published, std::vector<bool>{true});
  // Each look waits 300 ms first.
  scheduler_.advance(299ms);
  EXPECT_EQ(host_.refreshes, 0);
  scheduler_.advance(1ms);
  EXPECT_EQ(host_.refreshes, 1);
  EXPECT_TRUE(host_.selections.empty());
  scheduler_.advance(600ms);
  EXPECT_EQ(host_.refreshes, 3);
  EXPECT_EQ(host_.selections, std::vector<std::uint32_t>{500});
  EXPECT_EQ(host_.sent, (std::vector<State>{{true, false}}));
  // Found: no more looks.
  scheduler_.advance(10s);
  EXPECT_EQ(host_.refreshes, 3);
}

TEST_F(PhoneDisplayControlTest, SelectsTheDisplayAnywayAfterTenLooks) {
  host_.listedAfter = 1000;
  control_->setPhoneDisplay(true, 1.0);
  EXPECT_EQ(display_.created.back(), (FakeVirtualDisplay::Created{"iPhone display", 832, 640}));
  scheduler_.advance(10s);
  EXPECT_EQ(host_.refreshes, PhoneDisplayControl::pollTries);
  EXPECT_EQ(host_.selections, std::vector<std::uint32_t>{500});
  EXPECT_EQ(host_.sent, (std::vector<State>{{true, false}}));
}

TEST_F(PhoneDisplayControlTest, ARefusedDisplayIsReportedInactiveAtOnce) {
  display_.refuseNext = true;
  control_->setPhoneDisplay(true, 2.0);
  EXPECT_EQ(host_.published, std::vector<bool>{false});
  EXPECT_EQ(host_.sent, (std::vector<State>{{false, false}}));
  scheduler_.advance(10s);
  EXPECT_EQ(host_.refreshes, 0);
  EXPECT_TRUE(host_.selections.empty());
}

TEST_F(PhoneDisplayControlTest, ASecondEnableReplacesTheDisplay) {
  enableAndAdopt(2.1667);
  control_->setPhoneDisplay(true, 1.5);
  scheduler_.advance(3s);
  ASSERT_EQ(display_.created.size(), 2u);
  EXPECT_EQ(display_.created.back().width, 960);
  EXPECT_EQ(display_.display(), std::optional<std::uint32_t>(501));
  EXPECT_EQ(host_.selections, (std::vector<std::uint32_t>{500, 501}));
}

TEST_F(PhoneDisplayControlTest, RetiringASharedDisplayMovesCaptureAndResumesAudio) {
  const auto id = enableAndAdopt();
  ASSERT_EQ(host_.selected, id);
  display_.physical = {1, 2};
  host_.mainID = 2;
  control_->setExclusive(true);
  scheduler_.runPending();
  ASSERT_TRUE(display_.exclusive());
  host_.sent.clear();

  control_->setPhoneDisplay(false, 0);
  EXPECT_FALSE(display_.exclusive());
  EXPECT_EQ(host_.sharedInstead, std::vector<std::uint32_t>{2});
  EXPECT_EQ(host_.audioResumes, 1);
  EXPECT_FALSE(display_.display().has_value());
  EXPECT_EQ(host_.published.back(), false);
  // The state goes out after 300 ms and a refresh.
  const int refreshes = host_.refreshes;
  EXPECT_TRUE(host_.sent.empty());
  scheduler_.advance(300ms);
  EXPECT_EQ(host_.refreshes, refreshes + 1);
  EXPECT_EQ(host_.sent, (std::vector<State>{{false, false}}));
}

TEST_F(PhoneDisplayControlTest, RetiringADisplayNotSharedLeavesTheSelectionAlone) {
  enableAndAdopt();
  host_.selected = 1;  // the user went back to the physical display
  control_->setPhoneDisplay(false, 0);
  EXPECT_TRUE(host_.sharedInstead.empty());
  EXPECT_EQ(host_.audioResumes, 0);
  EXPECT_EQ(host_.selected, 1u);
  EXPECT_FALSE(display_.display().has_value());
  scheduler_.advance(300ms);
  EXPECT_EQ(host_.sent.back(), (State{false, false}));
}

TEST_F(PhoneDisplayControlTest, RemovalWithoutADisplayAnswersAtOnce) {
  control_->setPhoneDisplay(false, 0);
  EXPECT_EQ(host_.published, std::vector<bool>{false});
  EXPECT_EQ(host_.sent, (std::vector<State>{{false, false}}));
  EXPECT_EQ(display_.releases, 0);
}

TEST_F(PhoneDisplayControlTest, ExclusiveWithoutADisplayOnlyAnswers) {
  control_->setExclusive(true);
  EXPECT_EQ(host_.sent, (std::vector<State>{{false, false}}));
  EXPECT_EQ(display_.exclusiveCalls, 0);
  scheduler_.advance(1s);
  EXPECT_EQ(host_.refreshes, 0);
}

TEST_F(PhoneDisplayControlTest, ExclusiveWithADisplayRefreshesThenAnswers) {
  enableAndAdopt();
  host_.sent.clear();
  const int refreshes = host_.refreshes;
  control_->setExclusive(true);
  EXPECT_TRUE(display_.exclusive());
  EXPECT_TRUE(host_.sent.empty());
  scheduler_.runPending();
  EXPECT_EQ(host_.refreshes, refreshes + 1);
  EXPECT_EQ(host_.sent, (std::vector<State>{{true, true}}));
}

// Exclusive requests as they come before the main thread's next turn: a
// value the mode already has does nothing, and changes share one refresh and
// one answer, which tells the mode as it is then.
TEST_F(PhoneDisplayControlTest, ExclusiveChangesCloseTogetherShareOneRefreshAndAnswer) {
  const struct {
    const char* name;
    std::vector<bool> requests;
    int changes;
    std::vector<State> sent;
  } cases[] = {
      {"off, as it is", {false, false}, 0, {}},
      {"on, again and again", {true, true, true}, 1, {{true, true}}},
      {"on and off", {true, false, true, false}, 4, {{true, false}}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    enableAndAdopt();
    host_.sent.clear();
    const int refreshes = host_.refreshes;
    const int changes = display_.exclusiveChanges;
    for (bool on : t.requests) control_->setExclusive(on);
    scheduler_.runPending();
    EXPECT_EQ(display_.exclusiveChanges - changes, t.changes);
    EXPECT_EQ(host_.refreshes - refreshes, t.sent.empty() ? 0 : 1);
    EXPECT_EQ(host_.sent, t.sent);
    control_->setPhoneDisplay(false, 0);
    scheduler_.advance(PhoneDisplayControl::pollInterval);
  }
}

TEST_F(PhoneDisplayControlTest, AnExclusiveChangeOfAnEndedSessionIsNotToldToTheNext) {
  enableAndAdopt();
  host_.sent.clear();
  const int refreshes = host_.refreshes;
  control_->setExclusive(true);
  control_->sessionEnded();
  control_->sessionStarted();
  scheduler_.runPending();
  EXPECT_FALSE(display_.exclusive());
  EXPECT_EQ(host_.refreshes, refreshes);
  EXPECT_TRUE(host_.sent.empty());
  // The next session's own change is refreshed and told.
  control_->setExclusive(true);
  scheduler_.runPending();
  EXPECT_EQ(host_.refreshes, refreshes + 1);
  EXPECT_EQ(host_.sent, (std::vector<State>{{true, true}}));
}

TEST_F(PhoneDisplayControlTest, TheGraceRemovesTheDisplayThirtySecondsAfterTheEnd) {
  const auto id = enableAndAdopt();
  control_->setExclusive(true);
  scheduler_.runPending();
  host_.selected = 1;
  control_->sessionEnded();
  // Exclusive mode ends at once; the display stays for the grace.
  EXPECT_FALSE(display_.exclusive());
  EXPECT_EQ(display_.display(), std::optional<std::uint32_t>(id));
  EXPECT_TRUE(control_->gracePending());
  scheduler_.advance(29999ms);
  EXPECT_EQ(display_.display(), std::optional<std::uint32_t>(id));
  scheduler_.advance(1ms);
  EXPECT_FALSE(display_.display().has_value());
  EXPECT_FALSE(control_->gracePending());
}

TEST_F(PhoneDisplayControlTest, AReconnectWithinTheGraceKeepsTheDisplay) {
  const auto id = enableAndAdopt();
  control_->sessionEnded();
  scheduler_.advance(10s);
  control_->sessionStarted();
  EXPECT_FALSE(control_->gracePending());
  EXPECT_EQ(control_->state(), (State{true, false}));
  scheduler_.advance(60s);
  EXPECT_EQ(display_.display(), std::optional<std::uint32_t>(id));

  // The next end starts a fresh 30 s.
  control_->sessionEnded();
  scheduler_.advance(30s);
  EXPECT_FALSE(display_.display().has_value());
}

TEST_F(PhoneDisplayControlTest, AnyRequestCancelsThePendingGrace) {
  enableAndAdopt();
  control_->sessionEnded();
  control_->setPhoneDisplay(true, 1.5);
  EXPECT_FALSE(control_->gracePending());
  scheduler_.advance(60s);
  EXPECT_EQ(display_.display(), std::optional<std::uint32_t>(501));
}

TEST_F(PhoneDisplayControlTest, StopAndTerminationReleaseAtOnce) {
  enableAndAdopt();
  control_->setExclusive(true);
  scheduler_.runPending();
  control_->sessionEnded();
  host_.published.clear();
  host_.sent.clear();
  control_->sharingStopped();
  EXPECT_FALSE(control_->gracePending());
  EXPECT_FALSE(display_.display().has_value());
  EXPECT_EQ(host_.published, std::vector<bool>{false});
  EXPECT_TRUE(host_.sent.empty());

  enableAndAdopt();
  control_->setExclusive(true);
  scheduler_.runPending();
  host_.sent.clear();
  control_->willTerminate();
  EXPECT_FALSE(display_.exclusive());
  EXPECT_FALSE(display_.display().has_value());
  EXPECT_TRUE(host_.sent.empty());
}

TEST_F(PhoneDisplayControlTest, StepsLeftBehindDoNothingOnceTheControlIsGone) {
  control_->setPhoneDisplay(true, 2.0);
  control_->sessionEnded();
  control_.reset();
  scheduler_.advance(60s);
  EXPECT_EQ(host_.refreshes, 0);
  EXPECT_TRUE(host_.selections.empty());
  EXPECT_TRUE(display_.display().has_value());
}

// What the controller's coalescing of requests asks of the control: whether
// a request would leave things as they are, and whether an adoption or a
// removal is still under way (its end is told).
TEST_F(PhoneDisplayControlTest, TellsWhetherARequestChangesAnythingAndWhileItsStepsAreUnderWay) {
  using Request = PhoneDisplayControl::Request;
  int settled = 0;
  auto hooks = host_.hooks();
  hooks.settled = [&settled] { ++settled; };
  control_ = std::make_unique<PhoneDisplayControl>(display_, scheduler_, std::move(hooks));
  host_.control = control_.get();
  host_.device = "Ana's phone";

  EXPECT_TRUE(control_->alreadyAs(Request{false, 0}));
  EXPECT_FALSE(control_->alreadyAs(Request{true, 2.1667}));
  control_->setPhoneDisplay(true, 2.1667);
  EXPECT_TRUE(control_->busy());
  scheduler_.advance(PhoneDisplayControl::pollInterval * PhoneDisplayControl::pollTries);
  EXPECT_FALSE(control_->busy());
  EXPECT_EQ(settled, 1);

  const struct {
    const char* name;
    Request request;
    std::optional<std::string> device;
    bool alreadyAs;
  } cases[] = {
      {"the same size and name", {true, 2.1667}, "Ana's phone", true},
      {"an aspect of the same width", {true, 2.1668}, "Ana's phone", true},
      {"another size", {true, 1.5}, "Ana's phone", false},
      {"another device's name", {true, 2.1667}, "Ben's phone", false},
      {"off", {false, 0}, "Ana's phone", false},
  };
  for (const auto& t : cases) {
    host_.device = t.device;
    EXPECT_EQ(control_->alreadyAs(t.request), t.alreadyAs) << t.name;
  }
  // What exists counts, not what was made: a display the computer's user
  // removed is made again.
  host_.device = "Ana's phone";
  display_.removeByUser();
  EXPECT_FALSE(control_->alreadyAs(Request{true, 2.1667}));
  control_->setPhoneDisplay(true, 2.1667);
  scheduler_.advance(PhoneDisplayControl::pollInterval * PhoneDisplayControl::pollTries);
  EXPECT_EQ(settled, 2);
  EXPECT_TRUE(control_->alreadyAs(Request{true, 2.1667}));

  control_->setPhoneDisplay(false, 0);
  EXPECT_TRUE(control_->busy());
  EXPECT_TRUE(control_->alreadyAs(Request{false, 0}));
  scheduler_.advance(PhoneDisplayControl::pollInterval);
  EXPECT_FALSE(control_->busy());
  EXPECT_EQ(settled, 3);
}

}  // namespace
}  // namespace zelvo
