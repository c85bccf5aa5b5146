#include "app/host/power/idle_clock_x11.h"

#include "tests/support/x11/x11_test_support.h"
#include "tests/support/x11/xvfb_process.h"

#include <xcb/xtest.h>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

using namespace std::chrono_literals;

// Moves the pointer through XTEST, as any input would, and waits until the
// server has taken it.
void injectMotion(X11Connection& connection, std::int16_t x) {
  xcb_test_fake_input(connection.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, connection.root(), x, 10, 0);
  testing::roundTrip(connection);
}

TEST(IdleClockX11Test, InputRestartsTheIdleTime) {
  auto connection = testing::connectTo();
  ASSERT_TRUE(connection);
  IdleClockX11 clock;
  ASSERT_TRUE(clock.sinceLastLocalInput());
  for (std::int16_t x : {20, 40}) {
    const auto before = std::chrono::steady_clock::now();
    injectMotion(*connection, x);
    const auto idle = clock.sinceLastLocalInput();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    ASSERT_TRUE(idle);
    // The server counts whole milliseconds: allow it one of rounding.
    EXPECT_LE(*idle, elapsed + 1ms) << x;
  }
}

TEST(IdleClockX11Test, NothingWithoutTheScreenSaverExtension) {
  testing::XvfbProcess server({"-screen", "0", "640x480x24", "-extension", "MIT-SCREEN-SAVER"});
  ASSERT_TRUE(server.running());
  IdleClockX11 clock(server.display());
  EXPECT_EQ(clock.sinceLastLocalInput(), std::nullopt);
}

TEST(IdleClockX11Test, NothingWithoutAServerAndNothingOnceItIsGone) {
  EXPECT_EQ(IdleClockX11(testing::unusedDisplay()).sinceLastLocalInput(), std::nullopt);

  testing::XvfbProcess server({"-screen", "0", "640x480x24"});
  ASSERT_TRUE(server.running());
  IdleClockX11 clock(server.display());
  EXPECT_TRUE(clock.sinceLastLocalInput());
  server.kill();
  EXPECT_EQ(clock.sinceLastLocalInput(), std::nullopt);
  EXPECT_EQ(clock.sinceLastLocalInput(), std::nullopt);
}

}  // namespace
}  // namespace zelvo
