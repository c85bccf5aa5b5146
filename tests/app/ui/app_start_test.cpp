#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <string>

#include "app/ui/app_start.h"
#include "app/ui/desktop/single_instance.h"
#include "tests/support/captured_log.h"

namespace zelvo::ui {
namespace {

// Fonts are looked for in an empty folder, so that registering them leaves a
// log line per face: the log tells whether a start got that far.
class AppStart : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(folder.isValid()); }

  QString socketPath() const { return folder.filePath("zelvo.socket"); }
  QStringList noFonts() const { return {folder.filePath("fonts")}; }
  static bool registeredFonts(const std::string& log) { return log.find("font Geist-Regular") != std::string::npos; }

  QTemporaryDir folder;
};

TEST_F(AppStart, ASecondStartLeavesBeforeItRegistersTheFonts) {
  SingleInstance first(socketPath());
  ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
  SingleInstance second(socketPath());
  CapturedLog log;
  EXPECT_FALSE(beginStart(second, noFonts()));
  EXPECT_FALSE(registeredFonts(log.text())) << log.text();
}

TEST_F(AppStart, TheFirstStartClaimsThenRegistersTheFonts) {
  SingleInstance instance(socketPath());
  CapturedLog log;
  EXPECT_TRUE(beginStart(instance, noFonts()));
  EXPECT_TRUE(registeredFonts(log.text())) << log.text();
  // Claimed: a later start is the second.
  SingleInstance later(socketPath());
  EXPECT_EQ(later.claim(), SingleInstance::Role::secondary);
}

// A lock file that cannot be opened (here a folder stands in its way): the
// start goes on as the only instance, and says so.
TEST_F(AppStart, AClaimWithoutItsLockGoesOnAndIsLogged) {
  SingleInstance instance(socketPath());
  ASSERT_TRUE(QDir().mkpath(instance.lockPath()));
  CapturedLog log;
  EXPECT_TRUE(beginStart(instance, noFonts()));
  const std::string lines = log.text();
  EXPECT_NE(lines.find("single instance: cannot open"), std::string::npos) << lines;
  EXPECT_NE(lines.find("single instance: going on without the lock"), std::string::npos) << lines;
  EXPECT_TRUE(registeredFonts(lines)) << lines;
}

// The socket cannot be listened on either (its folder does not exist): the
// start goes on without the guard, and says so.
TEST_F(AppStart, AFailedClaimGoesOnAndIsLogged) {
  SingleInstance instance(folder.filePath("missing/zelvo.socket"));
  CapturedLog log;
  EXPECT_TRUE(beginStart(instance, noFonts()));
  const std::string lines = log.text();
  EXPECT_NE(lines.find("single instance: not claimed"), std::string::npos) << lines;
  EXPECT_TRUE(registeredFonts(lines)) << lines;
}

}  // namespace
}  // namespace zelvo::ui
