#include "app/session/x11/x11_monitors.h"

#include "app/session/x11/x11_monitor_writer.h"
#include "tests/support/x11/x11_test_support.h"
#include "tests/support/x11/xvfb_process.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvo {
namespace {

using testing::connectTo;
using testing::ScreenStateGuard;

TEST(X11MonitorsTest, ListsTheServersOutputAsTheMainDisplay) {
  auto connection = connectTo();
  ASSERT_TRUE(connection) << "no X server at $DISPLAY";
  auto monitors = queryMonitors(*connection);
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 1u);
  const X11Monitor& screen = monitors->front();
  EXPECT_EQ(screen.label, "screen");
  EXPECT_EQ(screen.name, connection->internAtom("screen", true));
  EXPECT_TRUE(screen.primary);
  EXPECT_TRUE(screen.automatic);
  EXPECT_EQ(screen.outputs.size(), 1u);

  const DisplayInfo info = displayInfo(screen);
  EXPECT_EQ(info.id, screen.name);
  EXPECT_EQ(info.name, "screen");
  EXPECT_EQ(info.bounds, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(info.pixelWidth, 1920);
  EXPECT_EQ(info.pixelHeight, 1080);
  EXPECT_FALSE(info.isPhoneDisplay.has_value());
  EXPECT_EQ(mainDisplayId(*monitors), screen.name);
}

TEST(X11MonitorsTest, AMonitorDefinedByAClientIsListedWithItsNameAndArea) {
  auto connection = connectTo();
  ASSERT_TRUE(connection) << "no X server at $DISPLAY";
  ScreenStateGuard guard(*connection);
  auto writer = X11MonitorWriter::open(connection->displayName());
  ASSERT_TRUE(writer);
  X11MonitorSpec definition;
  definition.name = connection->internAtom("zelvo test right half");
  definition.x = 960;
  definition.y = 0;
  definition.width = 960;
  definition.height = 1080;
  definition.widthMm = 254;
  definition.heightMm = 286;
  ASSERT_FALSE(writer->setMonitor(definition));

  auto monitors = queryMonitors(*connection);
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 2u);
  auto added = findMonitor(*monitors, definition.name);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->label, "zelvo test right half");
  EXPECT_EQ(displayInfo(*added).bounds, (Rect{960, 0, 960, 1080}));
  EXPECT_EQ(added->widthMm, 254u);
  EXPECT_FALSE(added->primary);
  EXPECT_FALSE(added->automatic);
  EXPECT_TRUE(added->outputs.empty());
  // The primary output's monitor stays the main display.
  EXPECT_EQ(mainDisplayId(*monitors), connection->internAtom("screen", true));

  const auto infos = displayInfos(*monitors);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].id, (*monitors)[0].name);
  EXPECT_EQ(infos[1].id, (*monitors)[1].name);
}

TEST(X11MonitorsTest, MainDisplayIsThePrimaryOutputsMonitorElseTheFirst) {
  auto monitor = [](xcb_atom_t name, bool primary) {
    X11Monitor m;
    m.name = name;
    m.primary = primary;
    return m;
  };
  struct Case {
    std::vector<X11Monitor> monitors;
    std::optional<std::uint32_t> main;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{monitor(10, false), monitor(11, true)}, 11},
      {{monitor(10, false), monitor(11, false)}, 10},
      {{monitor(12, true)}, 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mainDisplayId(c.monitors), c.main);
  }
}

// What can be shared: the monitors where RandR 1.5 lists them, else the
// whole root window as one display.
TEST(X11MonitorsTest, WithoutRandrTheWholeScreenIsTheOneShareableMonitor) {
  testing::XvfbProcess server({"-screen", "0", "800x600x24", "-extension", "RANDR"});
  ASSERT_TRUE(server.running());
  auto connection = connectTo(server.display());
  ASSERT_TRUE(connection);
  EXPECT_FALSE(queryMonitors(*connection));
  const auto shareable = queryShareableMonitors(*connection);
  ASSERT_TRUE(shareable);
  ASSERT_EQ(shareable->size(), 1u);
  const X11Monitor& root = shareable->front();
  EXPECT_TRUE(root.wholeScreen);
  EXPECT_EQ(root.name, connection->root());
  EXPECT_EQ(root.label, "Screen");
  const DisplayInfo info = displayInfo(root);
  EXPECT_EQ(info.id, connection->root());
  EXPECT_EQ(info.bounds, (Rect{0, 0, 800, 600}));
  EXPECT_EQ(info.pixelWidth, 800);
  EXPECT_EQ(info.pixelHeight, 600);
  EXPECT_EQ(mainDisplayId(*shareable), connection->root());
}

// A server of several screens names each by its number, as a person counts.
TEST(X11MonitorsTest, WithoutRandrEachOfSeveralScreensIsNamedByItsNumber) {
  testing::XvfbProcess server({"-screen", "0", "800x600x24", "-screen", "1", "640x480x24", "-extension", "RANDR"});
  ASSERT_TRUE(server.running());
  const struct {
    const char* screen;
    const char* label;
  } cases[] = {{".0", "Screen 1"}, {".1", "Screen 2"}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.screen);
    auto connection = connectTo(server.display() + test.screen);
    ASSERT_TRUE(connection);
    const auto shareable = queryShareableMonitors(*connection);
    ASSERT_TRUE(shareable);
    ASSERT_EQ(shareable->size(), 1u);
    EXPECT_EQ(shareable->front().label, test.label);
    EXPECT_EQ(shareable->front().name, connection->root());
  }
}

TEST(X11MonitorsTest, WithRandrTheShareableMonitorsAreTheListedOnes) {
  auto connection = connectTo();
  ASSERT_TRUE(connection) << "no X server at $DISPLAY";
  const auto listed = queryMonitors(*connection);
  ASSERT_TRUE(listed);
  EXPECT_EQ(queryShareableMonitors(*connection), listed);
  for (const X11Monitor& monitor : *listed) {
    EXPECT_FALSE(monitor.wholeScreen);
  }
}

TEST(X11MonitorsTest, AServerThatWentAwayHasNothingToShare) {
  testing::XvfbProcess server({"-screen", "0", "640x480x24", "-extension", "RANDR"});
  ASSERT_TRUE(server.running());
  auto connection = connectTo(server.display());
  ASSERT_TRUE(connection);
  ASSERT_TRUE(queryShareableMonitors(*connection));
  server.kill();
  EXPECT_FALSE(queryShareableMonitors(*connection));
}

}  // namespace
}  // namespace zelvo
