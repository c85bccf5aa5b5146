#include "app/host/power/display_sleeper_dpms.h"

#include "tests/support/captured_log.h"
#include "tests/support/x11/x11_test_support.h"
#include "tests/support/x11/xvfb_process.h"

#include <xcb/dpms.h>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

// Whether the server has DPMS for its screens.
bool serverHasDpms(X11Connection& connection) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection.get(), &xcb_dpms_id);
  if (extension == nullptr || extension->present == 0) {
    return false;
  }
  const auto capable = connection.reply(xcb_dpms_capable_reply, xcb_dpms_capable(connection.get()));
  return capable && capable->capable != 0;
}

TEST(DisplaySleeperDpmsTest, ATestServerDoesWhatItsDpmsAllows) {
  auto connection = testing::connectTo();
  ASSERT_TRUE(connection);
  CapturedLog log;
  const auto outcome = DisplaySleeperDpms::forceOff({});
  if (serverHasDpms(*connection)) {
    EXPECT_EQ(outcome, DisplaySleeperDpms::Outcome::forcedOff);
    const auto info = connection->reply(xcb_dpms_info_reply, xcb_dpms_info(connection->get()));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->power_level, XCB_DPMS_DPMS_MODE_OFF);
    // Wake it again for the other tests.
    connection->check(xcb_dpms_force_level_checked(connection->get(), XCB_DPMS_DPMS_MODE_ON));
  } else {
    EXPECT_EQ(outcome, DisplaySleeperDpms::Outcome::dpmsAbsent);
    EXPECT_EQ(log.text(), "");
  }
}

TEST(DisplaySleeperDpmsTest, AServerWithoutDpmsIsLeftQuietlyAlone) {
  testing::XvfbProcess server({"-screen", "0", "640x480x24", "-extension", "DPMS"});
  ASSERT_TRUE(server.running());
  CapturedLog log;
  EXPECT_EQ(DisplaySleeperDpms::forceOff(server.display()), DisplaySleeperDpms::Outcome::dpmsAbsent);
  DisplaySleeperDpms sleeper(server.display());
  sleeper.sleepNow();
  sleeper.woke();
  EXPECT_EQ(log.text(), "");
  // The server is unharmed.
  EXPECT_TRUE(testing::connectTo(server.display()));
}

TEST(DisplaySleeperDpmsTest, NoServerIsNoFailure) {
  CapturedLog log;
  EXPECT_EQ(DisplaySleeperDpms::forceOff(testing::unusedDisplay()), DisplaySleeperDpms::Outcome::noServer);
  DisplaySleeperDpms(testing::unusedDisplay()).sleepNow();
  EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace zelvo
