#include "app/host/display/display_service_randr.h"

#include "app/host/scheduler/main_scheduler_qt.h"
#include "app/session/x11/x11_monitor_writer.h"
#include "tests/support/fake_main_scheduler.h"
#include "tests/support/x11/x11_test_support.h"
#include "tests/support/x11/xvfb_process.h"

#include <gtest/gtest.h>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <string>
#include <thread>

namespace zelvo {
namespace {

using namespace std::chrono_literals;

class DisplayServiceRandrTest : public ::testing::Test {
protected:
  // Runs the main loop until onChanged of `service` is called; false when a
  // safety limit passes first (a hang guard, not a timing check).
  bool awaitChange(DisplayServiceRandr& service) {
    QEventLoop loop;
    bool changed = false;
    service.onChanged = [&] {
      changed = true;
      changedOn = std::this_thread::get_id();
      loop.quit();
    };
    QTimer::singleShot(20s, &loop, &QEventLoop::quit);
    loop.exec();
    service.onChanged = nullptr;
    return changed;
  }

  std::shared_ptr<MainSchedulerQt> main = std::make_shared<MainSchedulerQt>();
  std::thread::id changedOn;
};

TEST_F(DisplayServiceRandrTest, ListsTheServersMonitorsAndItsPrimaryAsMain) {
  testing::XvfbProcess server({"-screen", "0", "1600x900x24"});
  ASSERT_TRUE(server.running());
  DisplayServiceRandr service(main, server.display());
  EXPECT_TRUE(service.watching());
  auto connection = testing::connectTo(server.display());
  ASSERT_TRUE(connection);
  const auto monitors = queryMonitors(*connection);
  ASSERT_TRUE(monitors);
  ASSERT_FALSE(monitors->empty());

  const auto displays = service.displays().value_or(std::vector<DisplayInfo>{});
  EXPECT_EQ(displays, displayInfos(*monitors));
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0].bounds, (Rect{0, 0, 1600, 900}));
  EXPECT_EQ(displays[0].pixelWidth, 1600);
  EXPECT_FALSE(displays[0].isPhoneDisplay);
  EXPECT_EQ(service.mainDisplayID(), mainDisplayId(*monitors).value());
}

TEST_F(DisplayServiceRandrTest, AnAddedMonitorIsReportedOnTheMainThreadAndListed) {
  testing::XvfbProcess server({"-screen", "0", "1600x900x24"});
  ASSERT_TRUE(server.running());
  DisplayServiceRandr service(main, server.display());
  ASSERT_NE(service.mainDisplayID(), 0u);

  auto connection = testing::connectTo(server.display());
  ASSERT_TRUE(connection);
  auto writer = X11MonitorWriter::open(server.display());
  ASSERT_TRUE(writer);
  X11MonitorSpec added;
  added.name = connection->internAtom("ZELVO-TEST-SIDE");
  added.x = 800;
  added.width = 800;
  added.height = 600;
  ASSERT_FALSE(writer->setMonitor(added));

  ASSERT_TRUE(awaitChange(service));
  EXPECT_EQ(changedOn, std::this_thread::get_id());
  const auto displays = service.displays().value_or(std::vector<DisplayInfo>{});
  ASSERT_EQ(displays.size(), 2u);
  const auto found = std::find_if(displays.begin(), displays.end(),
                                  [&](const DisplayInfo& display) { return display.id == added.name; });
  ASSERT_NE(found, displays.end());
  EXPECT_EQ(found->bounds, (Rect{800, 0, 800, 600}));
  // No output is primary on this server: the main display is the first listed.
  EXPECT_EQ(service.mainDisplayID(), displays.front().id);

  ASSERT_FALSE(writer->deleteMonitor(added.name));
  ASSERT_TRUE(awaitChange(service));
  EXPECT_EQ(service.displays().value_or(std::vector<DisplayInfo>{}).size(), 1u);
}

TEST_F(DisplayServiceRandrTest, AChangePostedBeforeTheServiceWentReachesNobody) {
  testing::XvfbProcess server({"-screen", "0", "1600x900x24"});
  ASSERT_TRUE(server.running());
  auto driven = std::make_shared<FakeMainScheduler>();
  bool called = false;
  {
    DisplayServiceRandr service(driven, server.display());
    service.onChanged = [&] { called = true; };
    auto writer = X11MonitorWriter::open(server.display());
    ASSERT_TRUE(writer);
    auto connection = testing::connectTo(server.display());
    X11MonitorSpec added;
    added.name = connection->internAtom("ZELVO-TEST-GONE");
    added.width = 100;
    added.height = 100;
    ASSERT_FALSE(writer->setMonitor(added));
    ASSERT_TRUE(testing::eventually([&] { return driven->postedWaiting() > 0; }));
  }
  EXPECT_GE(driven->runPending(), 1u);
  EXPECT_FALSE(called);
}

// A query that cannot be answered is a failure, not an empty list.
TEST_F(DisplayServiceRandrTest, NoServerFailsTheQuery) {
  DisplayServiceRandr service(main, testing::unusedDisplay());
  EXPECT_FALSE(service.watching());
  EXPECT_FALSE(service.displays());
  EXPECT_EQ(service.mainDisplayID(), 0u);
}

// A server without RandR 1.5 is no lost connection: its whole screen is the
// one display.
TEST_F(DisplayServiceRandrTest, AServerWithoutRandrOffersItsWholeScreen) {
  testing::XvfbProcess server({"-screen", "0", "640x480x24", "-extension", "RANDR"});
  ASSERT_TRUE(server.running());
  auto connection = testing::connectTo(server.display());
  ASSERT_TRUE(connection);
  const std::uint32_t root = connection->root();
  DisplayServiceRandr service(main, server.display());
  EXPECT_FALSE(service.watching());
  const auto displays = service.displays();
  ASSERT_TRUE(displays);
  ASSERT_EQ(displays->size(), 1u);
  EXPECT_EQ(displays->front().id, root);
  EXPECT_EQ(displays->front().name, "Screen");
  EXPECT_EQ(displays->front().bounds, (Rect{0, 0, 640, 480}));
  EXPECT_EQ(displays->front().pixelWidth, 640);
  EXPECT_EQ(displays->front().pixelHeight, 480);
  EXPECT_FALSE(displays->front().isPhoneDisplay);
  EXPECT_EQ(service.mainDisplayID(), root);

  // When that server goes, the query fails as for any other.
  server.kill();
  EXPECT_FALSE(service.displays());
  EXPECT_EQ(service.mainDisplayID(), 0u);
}

TEST_F(DisplayServiceRandrTest, AServerThatGoesFailsTheQuery) {
  testing::XvfbProcess server({"-screen", "0", "1600x900x24"});
  ASSERT_TRUE(server.running());
  DisplayServiceRandr service(main, server.display());
  ASSERT_TRUE(service.displays());
  ASSERT_EQ(service.displays()->size(), 1u);
  server.kill();
  EXPECT_FALSE(service.displays());
  EXPECT_EQ(service.mainDisplayID(), 0u);
}

}  // namespace
}  // namespace zelvo
