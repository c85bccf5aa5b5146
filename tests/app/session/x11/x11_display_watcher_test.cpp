#include "app/session/x11/x11_display_watcher.h"

#include "app/session/x11/x11_monitor_writer.h"
#include "tests/support/x11/x11_test_support.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using testing::connectTo;
using testing::eventually;
using testing::ScreenStateGuard;

// What the watcher reported, in order.
class Reports {
public:
  X11DisplayWatcher::Handler handler() {
    return [this](const std::vector<X11Monitor>& monitors) {
      std::lock_guard guard(lock_);
      lists_.push_back(monitors);
    };
  }
  std::vector<std::vector<X11Monitor>> lists() const {
    std::lock_guard guard(lock_);
    return lists_;
  }
  std::size_t count() const { return lists().size(); }
  bool lastHas(xcb_atom_t name) const {
    auto all = lists();
    return !all.empty() && findMonitor(all.back(), name).has_value();
  }

private:
  mutable std::mutex lock_;
  std::vector<std::vector<X11Monitor>> lists_;
};

TEST(X11DisplayWatcherTest, ReportsMonitorsThatClientsDefineAndDelete) {
  auto connection = connectTo();
  ASSERT_TRUE(connection) << "no X server at $DISPLAY";
  ScreenStateGuard guard(*connection);
  Reports reports;
  auto watcher = X11DisplayWatcher::start({}, reports.handler(), nullptr, 50ms);
  ASSERT_TRUE(watcher);

  auto writer = X11MonitorWriter::open({});
  ASSERT_TRUE(writer);
  X11MonitorSpec definition;
  definition.name = connection->internAtom("zelvo watched monitor");
  definition.width = 640;
  definition.height = 480;
  ASSERT_FALSE(writer->setMonitor(definition));
  ASSERT_TRUE(eventually([&] { return reports.lastHas(definition.name); }));
  EXPECT_EQ(reports.lists().back().size(), 2u);

  ASSERT_FALSE(writer->deleteMonitor(definition.name));
  ASSERT_TRUE(eventually([&] { return reports.count() == 2 && !reports.lastHas(definition.name); }));
  EXPECT_EQ(reports.lists().back().size(), 1u);
}

TEST(X11DisplayWatcherTest, ReportsAMovedOutputThroughRandrEvents) {
  auto connection = connectTo();
  ASSERT_TRUE(connection) << "no X server at $DISPLAY";
  ScreenStateGuard guard(*connection);
  ASSERT_FALSE(guard.saved().crtcs.empty());
  Reports reports;
  // Polling too slowly to matter: only the event can bring the change.
  auto watcher = X11DisplayWatcher::start({}, reports.handler(), nullptr, std::chrono::hours(1));
  ASSERT_TRUE(watcher);

  const testing::CrtcState* active = nullptr;
  for (const auto& crtc : guard.saved().crtcs) {
    if (crtc.mode != 0) {
      active = &crtc;
    }
  }
  ASSERT_NE(active, nullptr);
  ASSERT_TRUE(testing::setScreenSize(*connection, 1920 + 832, 1080));
  ASSERT_TRUE(testing::moveCrtc(*connection, *active, 832, 0));

  const xcb_atom_t screen = connection->internAtom("screen", true);
  ASSERT_TRUE(eventually([&] {
    auto lists = reports.lists();
    if (lists.empty()) {
      return false;
    }
    auto moved = findMonitor(lists.back(), screen);
    return moved && moved->x == 832;
  }));
}

TEST(X11DisplayWatcherTest, StaysQuietWhileNothingChanges) {
  Reports reports;
  auto watcher = X11DisplayWatcher::start({}, reports.handler(), nullptr, 20ms);
  ASSERT_TRUE(watcher);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(reports.count(), 0u);
}

TEST(X11DisplayWatcherTest, CannotStartWithoutAServer) {
  std::string failure;
  auto watcher = X11DisplayWatcher::start(
      testing::unusedDisplay(), [](const std::vector<X11Monitor>&) {}, &failure);
  EXPECT_FALSE(watcher);
  EXPECT_NE(failure.find("cannot connect"), std::string::npos) << failure;
}

}  // namespace
}  // namespace zelvo
