#include "app/host/permissions/permission_checker_x11.h"

#include "tests/support/x11/x11_test_support.h"
#include "tests/support/x11/xvfb_process.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

TEST(PermissionCheckerX11Test, TheTestServerGrantsBoth) {
  PermissionCheckerX11 checker;
  EXPECT_TRUE(checker.screenRecording());
  EXPECT_TRUE(checker.accessibility());
}

TEST(PermissionCheckerX11Test, AServerWithoutXtestGrantsNoAccessibility) {
  testing::XvfbProcess server({"-screen", "0", "640x480x24", "-extension", "XTEST"});
  ASSERT_TRUE(server.running());
  PermissionCheckerX11 checker(server.display());
  EXPECT_TRUE(checker.screenRecording());
  EXPECT_FALSE(checker.accessibility());
}

TEST(PermissionCheckerX11Test, EachCallAsksAfreshSoAServerThatGoesIsNoticed) {
  testing::XvfbProcess server({"-screen", "0", "640x480x24"});
  ASSERT_TRUE(server.running());
  PermissionCheckerX11 checker(server.display());
  EXPECT_TRUE(checker.screenRecording());
  EXPECT_TRUE(checker.accessibility());
  server.kill();
  EXPECT_FALSE(checker.screenRecording());
  EXPECT_FALSE(checker.accessibility());
}

TEST(PermissionCheckerX11Test, NoServerGrantsNothing) {
  PermissionCheckerX11 checker(testing::unusedDisplay());
  EXPECT_FALSE(checker.screenRecording());
  EXPECT_FALSE(checker.accessibility());
}

}  // namespace
}  // namespace zelvo
