/*
 * Runs the application object against a fake host and a fake update backend, with the presence of
 * a tray passed in rather than taken from the desktop. One test varies tray and dashboard and
 * counts the quit requests that reach the host; the other follows the window from start, through
 * closing, to its return by the tray icon. Queued work runs only when the event loop turns, so the
 * tests call settle or processUntil before they judge.
 */
#include "app/ui/zelvo_app.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <QUrl>

#include <memory>

#include "app/ui/updater/app_updater.h"
#include "tests/app/ui/fake_update_backend.h"
#include "tests/app/ui/ui_test_support.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_host_controller.h"

namespace zelvo::ui {
namespace {

class ZelvoAppTest : public ::testing::Test {
protected:
  ZelvoAppTest() : updater_(std::make_unique<FakeUpdateBackend>(), "0.1.0 (1)") {}

  // Runs the event loop a little: what the application queued at start has run.
  static void settle() {
    bool ran = false;
    // Posted events of equal priority run in posting order, so once this call has run, those
    // queued before it have too. Anything they queue in turn may still be waiting.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&ran] { ran = true; }, Qt::QueuedConnection);
    processUntil([&ran] { return ran; });
  }

  FakeHostController host_;
  AppUpdater updater_;
};

TEST_F(ZelvoAppTest, WithoutADashboardOrATrayTheApplicationQuits) {
  const QUrl missing(QStringLiteral("qrc:/qt/qml/org/zelvo/Dudazurer/qml/dashboard/Missing.qml"));
  struct Case {
    const char* name;
    ZelvoApp::Tray tray;
    QUrl dashboard;
    std::size_t quits;
  };
  const Case cases[] = {
      {"no dashboard, no tray: nothing to reach it by", ZelvoApp::Tray::absent, missing, 1},
      {"no dashboard, a tray: its menu can still quit", ZelvoApp::Tray::present, missing, 0},
      {"the dashboard, no tray", ZelvoApp::Tray::absent, ZelvoApp::defaultDashboard(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share the fixture's host, so the quit counted in the first would otherwise show up
    // in the next.
    host_.quitCalls = 0;
    CapturedLog log;
    ZelvoApp app(host_, updater_, c.tray, c.dashboard);
    EXPECT_EQ(app.dashboard() != nullptr, c.dashboard == ZelvoApp::defaultDashboard());
    // Without this the cases that expect no quit could pass before a queued quit had its chance to
    // run.
    settle();
    EXPECT_EQ(host_.quitCalls, c.quits);
    if (c.quits > 0) {
      EXPECT_NE(log.text().find("no tray to reach the application: quitting"), std::string::npos) << log.text();
    }
  }
}

// The first start shows the dashboard, with a tray too; closing it then
// only hides it, and the tray brings it back.
TEST_F(ZelvoAppTest, TheDashboardOpensAtStartAndClosesIntoTheTray) {
  ZelvoApp app(host_, updater_, ZelvoApp::Tray::present);
  ASSERT_NE(app.dashboard(), nullptr);
  ASSERT_NE(app.trayMenu(), nullptr);
  EXPECT_TRUE(processUntil([&] { return app.dashboard()->isVisible(); }));

  app.dashboard()->close();
  settle();
  EXPECT_FALSE(app.dashboard()->isVisible());
  EXPECT_EQ(host_.quitCalls, 0u);

  // Emitting the signal by hand stands in for a click on the icon.
  emit app.trayMenu()->trayIcon().activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(processUntil([&] { return app.dashboard()->isVisible(); }));
}

}  // namespace
}  // namespace zelvo::ui
