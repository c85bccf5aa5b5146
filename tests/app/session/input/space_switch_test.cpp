#include "app/session/input/ewmh_desktops.h"
#include "app/session/input/input_sink_xtest.h"
#include "app/session/input/last_injection_time.h"
#include "tests/app/session/input/pipeline_on_sink.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zelvo {
namespace {

constexpr Rect display{0, 0, 800, 600};
constexpr std::chrono::milliseconds patience{10'000};

// Watches the root window's properties on a connection of the test's own.
class RootWatcher {
public:
  RootWatcher() : connection_(X11Connection::open({})) {
    if (!connection_) {
      return;
    }
    const std::uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    connection_->check(
        xcb_change_window_attributes_checked(connection_->get(), connection_->root(), XCB_CW_EVENT_MASK, mask));
  }

  bool ok() const { return connection_ != nullptr; }
  X11Connection& connection() { return *connection_; }

  // Waits until the desktops read as `wanted` (or as present at all when
  // `wanted` says nothing about the current one); false when they never do.
  bool waitFor(const std::function<bool(const std::optional<EwmhDesktops::State>&)>& wanted,
               std::chrono::milliseconds within = patience) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      if (wanted(EwmhDesktops::read(*connection_))) {
        return true;
      }
      // Any property change on the root is a reason to look again.
      while (connection_->pollEvent()) {
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return false;
      }
      pollfd fd{connection_->fileDescriptor(), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 200)));
    }
  }

  bool waitForDesktop(std::uint32_t current, std::chrono::milliseconds within = patience) {
    return waitFor([&](const auto& state) { return state && state->current == current && state->count == 4; }, within);
  }

private:
  std::unique_ptr<X11Connection> connection_;
};

// An openbox window manager with four desktops, started for one test.
class Openbox {
public:
  explicit Openbox(const std::string& folder) {
    const std::string config = folder + "/rc.xml";
    std::ofstream(config) << R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <desktops><number>4</number><firstdesk>1</firstdesk></desktops>
</openbox_config>
)";
    // Openbox runs the startup command once it handles requests.
    ready_ = folder + "/ready";
    std::vector<std::string> args = {"openbox", "--sm-disable", "--config-file",
                                     config,    "--startup",    "touch " + ready_};
    std::vector<char*> argv;
    for (std::string& arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "openbox", nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
  }

  ~Openbox() { stop(); }

  bool started() const { return pid_ > 0; }

  // Waits until openbox has finished starting; false when it never does.
  bool waitUntilReady() {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!std::filesystem::exists(ready_)) {
      if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
        pid_ = -1;  // it has ended
        return false;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

private:
  pid_t pid_ = -1;
  std::string ready_;
};

class SpaceSwitchTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(watcher_.ok());
    sink_ = XTestEventSink::create(display);
    ASSERT_NE(sink_, nullptr);
  }

  // Starts openbox and puts it on the first desktop.
  void startWindowManager() {
    openbox_ = std::make_unique<Openbox>(folder_.path().string());
    ASSERT_TRUE(openbox_->started());
    ASSERT_TRUE(openbox_->waitUntilReady()) << "openbox did not start";
    ASSERT_TRUE(watcher_.waitFor([](const auto& state) { return state && state->count == 4; }))
        << "openbox did not announce four desktops";
    // It may have restored the desktop of an earlier run.
    ASSERT_TRUE(EwmhDesktops::request(watcher_.connection(), 0));
    ASSERT_TRUE(watcher_.waitForDesktop(0)) << "openbox did not go to the first desktop";
  }

  std::uint32_t currentDesktop() {
    const auto state = EwmhDesktops::read(watcher_.connection());
    return state ? state->current : UINT32_MAX;
  }

  TempFolder folder_;
  RootWatcher watcher_;
  std::unique_ptr<Openbox> openbox_;
  std::unique_ptr<XTestEventSink> sink_;
};

TEST_F(SpaceSwitchTest, MovesToTheNeighbouringDesktopAndStopsAtTheEdges) {
  startWindowManager();
  struct Step {
    SpaceDirection direction;
    bool switched;
    std::uint32_t desktop;
  };
  const std::vector<Step> steps = {
      {SpaceDirection::left, false, 0}, {SpaceDirection::right, true, 1},  {SpaceDirection::right, true, 2},
      {SpaceDirection::right, true, 3}, {SpaceDirection::right, false, 3}, {SpaceDirection::left, true, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(toString(step.direction)) + " to " + std::to_string(step.desktop));
    sink_->lastInjection()->stamp(std::chrono::steady_clock::time_point::min());
    EXPECT_EQ(sink_->switchSpace(step.direction), step.switched);
    EXPECT_EQ(sink_->lastInjection()->read() != std::chrono::steady_clock::time_point::min(), step.switched);
    if (step.switched) {
      EXPECT_TRUE(watcher_.waitForDesktop(step.desktop));
    } else {
      EXPECT_EQ(currentDesktop(), step.desktop);
    }
  }
}

TEST_F(SpaceSwitchTest, RefusedWhileShiftOptionCommandOrFnIsHeld) {
  startWindowManager();
  struct Case {
    KeyCode held;
    bool switched;
  };
  const std::vector<Case> cases = {
      {KeyCode::shift, false},       {KeyCode::rightShift, false}, {KeyCode::option, false},
      {KeyCode::rightOption, false}, {KeyCode::command, false},    {KeyCode::rightCommand, false},
      {KeyCode::function, false},    {KeyCode::control, true},     {KeyCode::rightControl, true},
  };
  std::uint32_t desktop = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("holding key " + std::to_string(rawValue(c.held)));
    sink_->handle(InputAction::Key{c.held, true, {}});
    sink_->lastInjection()->stamp(std::chrono::steady_clock::time_point::min());
    const SpaceDirection direction = desktop == 0 ? SpaceDirection::right : SpaceDirection::left;
    EXPECT_EQ(sink_->switchSpace(direction), c.switched);
    if (c.switched) {
      desktop = desktop == 0 ? 1 : 0;
      EXPECT_TRUE(watcher_.waitForDesktop(desktop));
    } else {
      EXPECT_EQ(sink_->lastInjection()->read(), std::chrono::steady_clock::time_point::min());
      EXPECT_EQ(currentDesktop(), desktop);
    }
    sink_->handle(InputAction::Key{c.held, false, {}});
  }
}

TEST_F(SpaceSwitchTest, RefusedWithoutAWindowManager) {
  // What an earlier window manager left on the root must not count.
  {
    startWindowManager();
    openbox_->stop();
    ASSERT_TRUE(watcher_.waitFor([](const auto& state) { return !state.has_value(); }));
  }
  for (const SpaceDirection direction : {SpaceDirection::left, SpaceDirection::right}) {
    sink_->lastInjection()->stamp(std::chrono::steady_clock::time_point::min());
    EXPECT_FALSE(sink_->switchSpace(direction));
    EXPECT_EQ(sink_->lastInjection()->read(), std::chrono::steady_clock::time_point::min());
  }
}

TEST_F(SpaceSwitchTest, ReadsDesktopsOnlyWhileTheCheckWindowNamesItself) {
  X11Connection& x = watcher_.connection();
  const auto atom = [&](const char* name) { return x.internAtom(name); };
  const xcb_window_t check = xcb_generate_id(x.get());
  ASSERT_FALSE(x.check(xcb_create_window_checked(x.get(), XCB_COPY_FROM_PARENT, check, x.root(), 0, 0, 1, 1, 0,
                                                 XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr)));
  const auto setCardinal = [&](xcb_window_t window, const char* name, xcb_atom_t type, std::uint32_t value) {
    x.check(xcb_change_property_checked(x.get(), XCB_PROP_MODE_REPLACE, window, atom(name), type, 32, 1, &value));
  };
  const xcb_atom_t supported[] = {atom("_NET_CURRENT_DESKTOP"), atom("_NET_NUMBER_OF_DESKTOPS")};
  x.check(xcb_change_property_checked(x.get(), XCB_PROP_MODE_REPLACE, x.root(), atom("_NET_SUPPORTED"), XCB_ATOM_ATOM,
                                      32, 2, supported));
  setCardinal(x.root(), "_NET_NUMBER_OF_DESKTOPS", XCB_ATOM_CARDINAL, 3);
  setCardinal(x.root(), "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL, 2);
  setCardinal(x.root(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, check);

  // The root names the window, but the window does not name itself yet.
  EXPECT_EQ(EwmhDesktops::read(x), std::nullopt);
  setCardinal(check, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, check);
  EXPECT_EQ(EwmhDesktops::read(x), (EwmhDesktops::State{2, 3}));
  // At the right edge already.
  EXPECT_FALSE(sink_->switchSpace(SpaceDirection::right));

  xcb_destroy_window(x.get(), check);
  EXPECT_EQ(EwmhDesktops::read(x), std::nullopt);
  for (const char* name :
       {"_NET_SUPPORTED", "_NET_NUMBER_OF_DESKTOPS", "_NET_CURRENT_DESKTOP", "_NET_SUPPORTING_WM_CHECK"}) {
    x.check(xcb_delete_property_checked(x.get(), x.root(), atom(name)));
  }
}

// A window manager of four desktops that the test drives by hand: it
// hears every desktop switch asked of it, in the server's order, and shows
// a desktop only when told to.
class HandDrivenWindowManager {
public:
  HandDrivenWindowManager() : connection_(X11Connection::open({})) {
    if (!connection_) {
      return;
    }
    X11Connection& x = *connection_;
    check_ = xcb_generate_id(x.get());
    x.check(xcb_create_window_checked(x.get(), XCB_COPY_FROM_PARENT, check_, x.root(), 0, 0, 1, 1, 0,
                                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr));
    // Switches are sent to the root for whoever manages its children.
    const std::uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    x.check(xcb_change_window_attributes_checked(x.get(), x.root(), XCB_CW_EVENT_MASK, mask));
    const xcb_atom_t supported[] = {atom("_NET_CURRENT_DESKTOP"), atom("_NET_NUMBER_OF_DESKTOPS")};
    x.check(xcb_change_property_checked(x.get(), XCB_PROP_MODE_REPLACE, x.root(), atom("_NET_SUPPORTED"), XCB_ATOM_ATOM,
                                        32, 2, supported));
    set(x.root(), "_NET_NUMBER_OF_DESKTOPS", XCB_ATOM_CARDINAL, 4);
    show(0);
    set(check_, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, check_);
    set(x.root(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, check_);
  }

  ~HandDrivenWindowManager() {
    if (!connection_) {
      return;
    }
    X11Connection& x = *connection_;
    x.check(xcb_destroy_window_checked(x.get(), check_));
    for (const char* name :
         {"_NET_SUPPORTED", "_NET_NUMBER_OF_DESKTOPS", "_NET_CURRENT_DESKTOP", "_NET_SUPPORTING_WM_CHECK"}) {
      x.check(xcb_delete_property_checked(x.get(), x.root(), atom(name)));
    }
  }

  bool ok() const { return connection_ != nullptr && EwmhDesktops::read(*connection_).has_value(); }

  // Shows `desktop` as the current one, as after a switch.
  void show(std::uint32_t desktop) { set(connection_->root(), "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL, desktop); }

  // The desktops asked for since the last call, in the order asked; every
  // request the server has handled is in.
  std::vector<std::uint32_t> requests() {
    X11Connection& x = *connection_;
    // A round trip: the events sent before its answer have arrived.
    x.reply(xcb_get_input_focus_reply, xcb_get_input_focus(x.get()));
    const xcb_atom_t current = atom("_NET_CURRENT_DESKTOP");
    std::vector<std::uint32_t> asked;
    while (auto event = x.pollQueuedEvent()) {
      if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) {
        continue;
      }
      const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(*event);
      if (message.type == current) {
        asked.push_back(message.data.data32[0]);
      }
    }
    return asked;
  }

private:
  xcb_atom_t atom(const char* name) const { return connection_->internAtom(name); }
  void set(xcb_window_t window, const char* name, xcb_atom_t type, std::uint32_t value) {
    connection_->check(xcb_change_property_checked(connection_->get(), XCB_PROP_MODE_REPLACE, window, atom(name), type,
                                                   32, 1, &value));
  }

  std::unique_ptr<X11Connection> connection_;
  xcb_window_t check_ = XCB_WINDOW_NONE;
};

class QuickSpaceStepsTest : public testing::PipelineOnSinkTest {
public:
  void SetUp() override {
    ASSERT_TRUE(wm_.ok());
    sink_ = XTestEventSink::create(display);
    ASSERT_NE(sink_, nullptr);
    startPipeline();
  }

  void TearDown() override {
    if (pipeline_) {
      pipeline_->detach(link_);
      pipeline_->currentStats();
    }
  }

  // Sends the steps together; returns once each is answered.
  std::vector<bool> step(const std::vector<SpaceDirection>& directions) {
    const std::size_t before = link_->controlsOf<ControlMessage::SpaceResult>().size();
    for (const SpaceDirection direction : directions) {
      receive(ControlMessage::Space{nextID_++, direction});
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::vector<ControlMessage::SpaceResult> results;
    // Each round waits for the pipeline's queue to come round.
    while ((results = link_->controlsOf<ControlMessage::SpaceResult>()).size() < before + directions.size() &&
           std::chrono::steady_clock::now() < deadline) {
      pipeline_->currentStats();
    }
    std::vector<bool> forwarded;
    for (std::size_t i = before; i < results.size(); ++i) {
      forwarded.push_back(results[i].forwarded);
    }
    return forwarded;
  }

  HandDrivenWindowManager wm_;
  std::uint64_t nextID_ = 1;
};

TEST_F(QuickSpaceStepsTest, StepsSentTogetherEachStartFromTheOneAskedBefore) {
  constexpr auto left = SpaceDirection::left;
  constexpr auto right = SpaceDirection::right;
  struct Round {
    const char* name;
    std::vector<std::uint32_t> shown;  // what the window manager shows first
    std::vector<SpaceDirection> steps;
    std::vector<std::uint32_t> asked;
  };
  const std::vector<Round> rounds = {
      {"none shown yet", {}, {right, right, left}, {1, 2, 1}},
      {"all shown, one by one", {1, 2, 1}, {right, left}, {2, 1}},
      {"a switch of its own", {3}, {left, left}, {2, 1}},
      {"at the edge of the last one asked", {}, {left, left}, {0}},
  };
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.name);
    for (const std::uint32_t desktop : round.shown) {
      wm_.show(desktop);
    }
    const std::vector<bool> forwarded = step(round.steps);
    EXPECT_EQ(wm_.requests(), round.asked);
    std::vector<bool> expected(round.steps.size(), false);
    std::fill_n(expected.begin(), round.asked.size(), true);
    EXPECT_EQ(forwarded, expected);
  }
}

}  // namespace
}  // namespace zelvo
