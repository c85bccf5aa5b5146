/*
 * Checks what checkX11Permissions reports for the test run's own server, for a private Xvfb with
 * one extension switched off, and for a display that has no server. Input depends on XTEST being
 * present, while recording does not.
 */
#include "app/session/x11/x11_permissions.h"

#include "tests/support/x11/x11_test_support.h"
#include "tests/support/x11/xvfb_process.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

TEST(X11PermissionsTest, TheTestServerAllowsRecordingAndInput) {
  const X11Permissions permissions = checkX11Permissions();
  EXPECT_TRUE(permissions.screenRecording);
  EXPECT_TRUE(permissions.accessibility);
}

TEST(X11PermissionsTest, AServerWithoutXtestAllowsRecordingOnly) {
  // The server object lives until the end of the test, so its display stays up during the check.
  testing::XvfbProcess server({"-screen", "0", "640x480x24", "-extension", "XTEST"});
  ASSERT_TRUE(server.running());
  const X11Permissions permissions = checkX11Permissions(server.display());
  EXPECT_TRUE(permissions.screenRecording);
  EXPECT_FALSE(permissions.accessibility);
}

TEST(X11PermissionsTest, NoServerAllowsNothing) {
  const X11Permissions permissions = checkX11Permissions(testing::unusedDisplay());
  EXPECT_FALSE(permissions.screenRecording);
  EXPECT_FALSE(permissions.accessibility);
}

}  // namespace
}  // namespace zelvo
