#include "app/host/power/display_sleeper_dpms.h"

#include "tests/support/captured_log.h"
#include "tests/support/x11/x11_test_support.h"
#include "tests/support/x11/xvfb_process.h"

#include <xcb/dpms.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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
  DisplaySleeperDpms sleeper;
  const auto result = sleeper.sleepNow();
  if (serverHasDpms(*connection)) {
    EXPECT_EQ(result, DisplaySleepResult::slept());
    const auto info = connection->reply(xcb_dpms_info_reply, xcb_dpms_info(connection->get()));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->power_level, XCB_DPMS_DPMS_MODE_OFF);
    // Wake it again for the other tests.
    connection->check(xcb_dpms_force_level_checked(connection->get(), XCB_DPMS_DPMS_MODE_ON));
    sleeper.woke();
  } else {
    EXPECT_EQ(result, DisplaySleepResult::notSlept("the X server has no DPMS"));
    EXPECT_EQ(log.text(), "");
  }
}

struct NotSleptCase {
  const char* name;
  std::vector<std::string> arguments;  // empty: no server at all
  DisplaySleeperDpms::Outcome outcome;
  const char* reason;
};

// Nothing goes dark, and the result says why; the sleeper itself stays
// quiet (its caller tells the user) and leaves the server unharmed.
TEST(DisplaySleeperDpmsTest, WithoutDpmsOrAServerTheResultSaysWhy) {
  const NotSleptCase cases[] = {
      {"no DPMS",
       {"-screen", "0", "640x480x24", "-extension", "DPMS"},
       DisplaySleeperDpms::Outcome::dpmsAbsent,
       "the X server has no DPMS"},
      {"no server", {}, DisplaySleeperDpms::Outcome::noServer, "the X server cannot be reached"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    std::unique_ptr<testing::XvfbProcess> server;
    std::string display = testing::unusedDisplay();
    if (!t.arguments.empty()) {
      server = std::make_unique<testing::XvfbProcess>(t.arguments);
      ASSERT_TRUE(server->running());
      display = server->display();
    }
    CapturedLog log;
    EXPECT_EQ(DisplaySleeperDpms::forceOff(display), t.outcome);
    DisplaySleeperDpms sleeper(display);
    EXPECT_EQ(sleeper.sleepNow(), DisplaySleepResult::notSlept(t.reason));
    sleeper.woke();
    EXPECT_EQ(log.text(), "");
    if (server) {
      EXPECT_TRUE(testing::connectTo(display));
    }
  }
}

}  // namespace
}  // namespace zelvo
