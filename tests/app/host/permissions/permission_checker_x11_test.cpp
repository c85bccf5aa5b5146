#include "app/host/permissions/permission_checker_x11.h"

#include "tests/support/temp_folder.h"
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

// Every display refresh asks: the checks keep one connection rather than
// cost the server a client each.
TEST(PermissionCheckerX11Test, RepeatedChecksKeepOneConnection) {
  TempFolder folder;
  testing::XvfbProcess server({"-screen", "0", "640x480x24"}, folder.path() / "clients.log");
  ASSERT_TRUE(server.running());
  const auto before = server.clientsConnected();
  PermissionCheckerX11 checker(server.display());
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(checker.screenRecording());
    EXPECT_TRUE(checker.accessibility());
  }
  EXPECT_EQ(server.clientsConnected() - before, 1u);
}

TEST(PermissionCheckerX11Test, NoServerGrantsNothing) {
  PermissionCheckerX11 checker(testing::unusedDisplay());
  EXPECT_FALSE(checker.screenRecording());
  EXPECT_FALSE(checker.accessibility());
}

}  // namespace
}  // namespace zelvo
