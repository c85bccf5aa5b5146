/*
 * Checks how AppUpdater passes a backend's state on to the UI and a user's choice back to the
 * backend. The first two tests hand it a fake backend but keep a raw pointer, so they can push
 * values in and read the flags and check calls that come out. Whether a check may run arrives
 * through the event loop, so the tests wait for it with processUntil. The last test runs two
 * updaters, one after the other, over the same settings store.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>

#include "app/ui/updater/app_updater.h"
#include "app/ui/updater/update_backend_package_manager.h"
#include "tests/app/ui/fake_update_backend.h"
#include "tests/app/ui/ui_test_support.h"
#include "tests/support/fake_settings_store.h"

namespace zelvo::ui {
namespace {

TEST(AppUpdater, CanCheckIsFalseUntilTheBackendsValueArrives) {
  auto backend = std::make_unique<FakeUpdateBackend>();
  backend->canCheckAtStart = true;
  // The updater takes ownership below, so this pointer is good only while the updater lives.
  auto* fake = backend.get();
  AppUpdater updater(std::move(backend), "0.1.0 (7)");
  EXPECT_FALSE(updater.canCheck()) << "delivered on a later turn of the main loop";
  ASSERT_TRUE(processUntil([&] { return updater.canCheck(); }));

  fake->report(false);
  ASSERT_TRUE(processUntil([&] { return !updater.canCheck(); }));
  updater.checkForUpdates();
  EXPECT_EQ(fake->checkCalls, 0) << "no check while none may run";
  fake->report(true);
  ASSERT_TRUE(processUntil([&] { return updater.canCheck(); }));
  updater.checkForUpdates();
  EXPECT_EQ(fake->checkCalls, 1);
}

TEST(AppUpdater, AutomaticUpdatesNeedsBothFlagsAndSetsBoth) {
  struct Case {
    const char* label;
    bool checks, downloads, reads;
  };
  for (const Case& c : {Case{"both", true, true, true}, Case{"checks only", true, false, false},
                        Case{"downloads only", false, true, false}, Case{"neither", false, false, false}}) {
    SCOPED_TRACE(c.label);
    auto backend = std::make_unique<FakeUpdateBackend>();
    backend->checks = c.checks;
    backend->downloads = c.downloads;
    auto* fake = backend.get();
    AppUpdater updater(std::move(backend), "v");
    EXPECT_EQ(updater.automaticUpdates(), c.reads);

    QSignalSpy changed(&updater, &AppUpdater::automaticUpdatesChanged);
    // With both flags already on, this changes no value, yet it must still be announced: the count
    // below is two in that case as well.
    updater.setAutomaticUpdates(true);
    EXPECT_TRUE(fake->checks && fake->downloads);
    EXPECT_TRUE(updater.automaticUpdates());
    updater.setAutomaticUpdates(false);
    EXPECT_FALSE(fake->checks || fake->downloads);
    EXPECT_FALSE(updater.automaticUpdates());
    EXPECT_EQ(changed.count(), 2) << "every assignment announces itself";
  }
}

TEST(PackageManagerBackend, NeverChecksAndRemembersTheSwitch) {
  auto settings = std::make_shared<FakeSettingsStore>();
  {
    AppUpdater updater(std::make_unique<UpdateBackendPackageManager>(settings), "0.1.0 (1)");
    EXPECT_FALSE(updater.automaticUpdates()) << "off until the user turns it on";
    updater.setAutomaticUpdates(true);
    // Lets a value sent through the event loop arrive, so the false below is more than the
    // starting value.
    QCoreApplication::processEvents();
    EXPECT_FALSE(updater.canCheck());
  }
  AppUpdater reopened(std::make_unique<UpdateBackendPackageManager>(settings), "0.1.0 (1)");
  EXPECT_TRUE(reopened.automaticUpdates()) << "remembered in the settings";
  // One turn of the switch writes two keys, checks first; reopening only reads and must add no
  // write.
  const std::vector<std::pair<std::string, bool>> writes = {{"updateAutomaticChecks", true},
                                                            {"updateAutomaticDownloads", true}};
  EXPECT_EQ(settings->writes(), writes);
}

}  // namespace
}  // namespace zelvo::ui
