#include <gtest/gtest.h>

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QWidget>

#include <cstdlib>
#include <optional>

#include <memory>
#include <string>
#include <vector>

#include "app/ui/desktop/tray_menu.h"
#include "app/ui/updater/app_updater.h"
#include "app/ui/zelvo_app.h"
#include "tests/app/ui/fake_update_backend.h"
#include "tests/app/ui/menu_lines.h"
#include "tests/app/ui/ui_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_host_controller.h"

namespace zelvo::ui {
namespace {

using testing::ChildProcess;

// Generous: the tray host and the embedding run on a loaded machine.
constexpr int kEmbedLimitMs = 30000;

// trayer on this binary's private display, as scripts/run starts it.
std::unique_ptr<ChildProcess> startTrayHost() {
  return std::make_unique<ChildProcess>(std::vector<std::string>{"trayer", "--edge", "top", "--align", "right",
                                                                 "--widthtype", "request", "--height", "32",
                                                                 "--transparent", "false", "--SetDockType", "true"});
}

// The centre of the tray icon on the screen, once a tray host has embedded
// it: the icon's own X window (a top-level widget of Qt's) then has the
// host's window for its parent. Qt's own idea of where it is counts from
// that parent, so the server is asked.
std::optional<QPoint> embeddedIconCentre(const QMenu& menu) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return std::nullopt;
  xcb_connection_t* connection = x11->connection();
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget == &menu || !widget->isVisible() || !widget->testAttribute(Qt::WA_WState_Created)) continue;
    const auto window = static_cast<xcb_window_t>(widget->winId());
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
    if (!tree || tree->parent == tree->root) continue;
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> place(
        xcb_translate_coordinates_reply(
            connection,
            xcb_translate_coordinates(connection, window, tree->root, static_cast<int16_t>(widget->width() / 2),
                                      static_cast<int16_t>(widget->height() / 2)),
            nullptr),
        &std::free);
    if (place && widget->width() > 0 && widget->height() > 0) return QPoint(place->dst_x, place->dst_y);
  }
  return std::nullopt;
}

class TrayOnX11Test : public ::testing::Test {
protected:
  TrayOnX11Test() {
    auto backend = std::make_unique<FakeUpdateBackend>();
    backend_ = backend.get();
    updater_ = std::make_unique<AppUpdater>(std::move(backend), "0.1.0 (1)");
  }

  FakeHostController host_;
  FakeUpdateBackend* backend_ = nullptr;
  std::unique_ptr<AppUpdater> updater_;
};

TEST_F(TrayOnX11Test, TheIconIsEmbeddedAndItsMenuHoldsTheItems) {
  auto trayHost = startTrayHost();
  ASSERT_TRUE(trayHost->started()) << "needs trayer (scripts/setup installs it)";
  ASSERT_TRUE(processUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, kEmbedLimitMs))
      << "no tray host appeared on the display";

  host_.publishState(HostState::SharingState::sharing);
  host_.publishActiveDeviceName(std::string("Ana & Bo's <b>iPhone</b>"));
  host_.publishAllowInput(true);
  backend_->report(false);
  int opens = 0;
  TrayMenu tray(host_, *updater_, [&] { ++opens; });
  tray.show();
  std::optional<QPoint> found;
  ASSERT_TRUE(processUntil([&] { return (found = embeddedIconCentre(tray.menu())).has_value(); }, kEmbedLimitMs))
      << "the icon was not embedded";
  EXPECT_TRUE(tray.trayIcon().geometry().isValid());

  // The embedded icon carries the menu, built from the state.
  ASSERT_EQ(tray.trayIcon().contextMenu(), &tray.menu());
  const std::vector<std::string> expected = {
      "Sharing \u00B7 \u2068Ana & Bo's <b>iPhone</b>\u2069 [disabled]",
      "---",
      "Stop Sharing <Ctrl+.>",
      "Allow Control [x]",
      "---",
      "Check for Updates\u2026 [disabled]",
      "Quit Zelvo <Ctrl+Q>",
  };
  EXPECT_EQ(menuLines(tray.menu()), expected);
  EXPECT_EQ(opens, 0);

  // The menu follows the state while the icon stays embedded.
  host_.publishState(HostState::SharingState::idle);
  host_.publishActiveDeviceName(std::nullopt);
  EXPECT_EQ(menuLines(tray.menu()).front(), "Not sharing [disabled]");
  EXPECT_TRUE(tray.iconPath().endsWith("tray-idle.svg"));
  EXPECT_TRUE(embeddedIconCentre(tray.menu()).has_value());
}

TEST_F(TrayOnX11Test, TheApplicationUsesTheTrayWhenTheDesktopHasOne) {
  {
    auto trayHost = startTrayHost();
    ASSERT_TRUE(trayHost->started());
    ASSERT_TRUE(processUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, kEmbedLimitMs));
    ZelvoApp app(host_, *updater_);
    ASSERT_NE(app.trayMenu(), nullptr);
    ASSERT_NE(app.dashboard(), nullptr);
    // A newcomer sees the window at start, not only the icon.
    EXPECT_TRUE(processUntil([&] { return app.dashboard()->isVisible(); }));
  }
  // The tray host has gone: the dashboard opens at start as well.
  ASSERT_TRUE(processUntil([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, kEmbedLimitMs));
  ZelvoApp app(host_, *updater_);
  EXPECT_EQ(app.trayMenu(), nullptr);
  ASSERT_NE(app.dashboard(), nullptr);
  EXPECT_TRUE(processUntil([&] { return app.dashboard()->isVisible(); }));
}

}  // namespace
}  // namespace zelvo::ui
