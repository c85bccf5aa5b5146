#include "app/session/input/ewmh_desktops.h"
#include "app/session/input/input_sink_xtest.h"
#include "app/session/input/last_injection_time.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
}  // namespace zelvo
