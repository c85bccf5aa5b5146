/*
 * Drives a TrayMenu from a fake host and a fake update backend, and checks both directions:
 * published state has to show in the items and the icon, and triggered items have to reach the
 * host or the backend. Host changes are checked right after publishing, while a backend report
 * needs the event loop to reach the updater. The menu is compared as text from menuLines, and
 * single items are picked with find.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QKeySequence>

#include <memory>
#include <string>
#include <vector>

#include "app/ui/desktop/tray_menu.h"
#include "app/ui/updater/app_updater.h"
#include "tests/app/ui/fake_update_backend.h"
#include "tests/app/ui/menu_lines.h"
#include "tests/app/ui/ui_test_support.h"
#include "tests/support/fake_host_controller.h"

namespace zelvo::ui {
namespace {

// Compares the action's own text, so the caller writes "Stop Sharing" without the shortcut that
// menuLines adds. Hidden items are passed over, and nullptr means that no visible item has the
// text.
QAction* find(QMenu& menu, const QString& text) {
  for (QAction* action : menu.actions()) {
    if (action->isVisible() && action->text() == text) return action;
  }
  return nullptr;
}

class TrayMenuTest : public ::testing::Test {
protected:
  TrayMenuTest() {
    auto backend = std::make_unique<FakeUpdateBackend>();
    // The pointer is taken before the backend moves into the updater, and stays valid as long as
    // updater_ holds it.
    backend_ = backend.get();
    updater_ = std::make_unique<AppUpdater>(std::move(backend), "0.1.0 (1)");
    tray_ = std::make_unique<TrayMenu>(host_, *updater_, [this] { ++dashboardOpens_; });
  }

  FakeHostController host_;
  FakeUpdateBackend* backend_ = nullptr;
  // Declared before tray_, which receives a reference to the updater, so the tray is destroyed
  // first.
  std::unique_ptr<AppUpdater> updater_;
  std::unique_ptr<TrayMenu> tray_;
  int dashboardOpens_ = 0;
};

TEST_F(TrayMenuTest, ItemsFollowTheState) {
  struct Case {
    const char* label;
    HostState::SharingState state;
    std::optional<std::string> device;
    bool allowInput;
    bool canCheck;
    std::vector<std::string> expected;
    const char* icon;
  };
  // Each row lists the whole menu in order, so an extra or missing item fails too. For "Ana &
  // <i>Bo</i>" the item's text must hold "&&": menuLines drops a lone mark and turns a double one
  // into one.
  const std::vector<Case> cases = {
      {"idle",
       HostState::SharingState::idle,
       std::nullopt,
       true,
       false,
       {"Not sharing [disabled]", "---", "Start Sharing", "Allow Control [x]", "---",
        "Check for Updates\u2026 [disabled]", "Quit Zelvo <Ctrl+Q>"},
       "tray-idle.svg"},
      {"starting",
       HostState::SharingState::starting,
       std::nullopt,
       false,
       false,
       {"Not sharing [disabled]", "---", "Start Sharing", "Allow Control [ ]", "---",
        "Check for Updates\u2026 [disabled]", "Quit Zelvo <Ctrl+Q>"},
       "tray-idle.svg"},
      {"sharing, waiting",
       HostState::SharingState::sharing,
       std::nullopt,
       true,
       true,
       {"Sharing \u00B7 waiting for iPhone [disabled]", "---", "Stop Sharing <Ctrl+.>", "Allow Control [x]", "---",
        "Check for Updates\u2026", "Quit Zelvo <Ctrl+Q>"},
       "tray-sharing.svg"},
      {"sharing with a device",
       HostState::SharingState::sharing,
       "Ana's iPhone",
       false,
       true,
       {"Sharing \u00B7 \u2068Ana's iPhone\u2069 [disabled]", "---", "Stop Sharing <Ctrl+.>", "Allow Control [ ]",
        "---", "Check for Updates\u2026", "Quit Zelvo <Ctrl+Q>"},
       "tray-sharing.svg"},
      {"a name with a mnemonic mark and markup",
       HostState::SharingState::sharing,
       "Ana & <i>Bo</i>",
       true,
       true,
       {"Sharing \u00B7 \u2068Ana & <i>Bo</i>\u2069 [disabled]", "---", "Stop Sharing <Ctrl+.>", "Allow Control [x]",
        "---", "Check for Updates\u2026", "Quit Zelvo <Ctrl+Q>"},
       "tray-sharing.svg"},
      {"error",
       HostState::SharingState::error,
       std::nullopt,
       true,
       false,
       {"Not sharing [disabled]", "---", "Start Sharing", "Allow Control [x]", "---",
        "Check for Updates\u2026 [disabled]", "Quit Zelvo <Ctrl+Q>"},
       "tray-idle.svg"},
  };
  // One menu goes through all rows, so it has to update from whatever the previous row left
  // behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The message goes along with every state, yet no expected line contains it: even the error
    // row reads "Not sharing".
    host_.publishState(c.state, "The listener could not start.");
    host_.publishActiveDeviceName(c.device);
    host_.publishAllowInput(c.allowInput);
    backend_->report(c.canCheck);
    // The report arrives through the event loop; comparing earlier could find the update item as
    // the last row left it.
    ASSERT_TRUE(processUntil([&] { return updater_->canCheck() == c.canCheck; }));
    EXPECT_EQ(menuLines(tray_->menu()), c.expected);
    EXPECT_TRUE(tray_->iconPath().endsWith(c.icon)) << tray_->iconPath().toStdString();
  }
}

TEST_F(TrayMenuTest, ItemsCallTheirOperations) {
  // A host with no state published yet already offers Start Sharing.
  find(tray_->menu(), "Start Sharing")->trigger();
  EXPECT_EQ(host_.startCalls, 1u);

  host_.publishState(HostState::SharingState::sharing);
  ASSERT_NE(find(tray_->menu(), "Stop Sharing"), nullptr);
  find(tray_->menu(), "Stop Sharing")->trigger();
  EXPECT_EQ(host_.stopSharingCalls, 1u);
  // The fake host counts the stop but keeps its state, so the menu still shows the sharing items.
  EXPECT_EQ(find(tray_->menu(), "Start Sharing"), nullptr);

  host_.publishAllowInput(true);
  find(tray_->menu(), "Allow Control")->trigger();
  ASSERT_FALSE(host_.settingWrites.empty());
  // Triggering a checkable action flips it, so from true the value written is false.
  EXPECT_EQ(host_.settingWrites.back(), (std::pair<std::string, bool>{"allowInput", false}));
  EXPECT_FALSE(find(tray_->menu(), "Allow Control")->isChecked());

  backend_->report(true);
  // trigger() has no effect on a disabled action, so the item has to be enabled first.
  ASSERT_TRUE(processUntil([&] { return updater_->canCheck(); }));
  find(tray_->menu(), "Check for Updates\u2026")->trigger();
  EXPECT_EQ(backend_->checkCalls, 1);

  find(tray_->menu(), "Quit Zelvo")->trigger();
  EXPECT_EQ(host_.quitCalls, 1u);
}

TEST_F(TrayMenuTest, ActivatingTheIconOpensTheDashboard) {
  // Emits the icon's signal directly, so no system tray has to deliver a click. Trigger and
  // DoubleClick open the dashboard and Context does not, so three activations give 2.
  emit tray_->trayIcon().activated(QSystemTrayIcon::Trigger);
  emit tray_->trayIcon().activated(QSystemTrayIcon::DoubleClick);
  emit tray_->trayIcon().activated(QSystemTrayIcon::Context);
  EXPECT_EQ(dashboardOpens_, 2);
}

}  // namespace
}  // namespace zelvo::ui
