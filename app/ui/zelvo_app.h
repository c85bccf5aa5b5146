#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrl>

#include <memory>

#include "app/host/host_state.h"
#include "app/ui/desktop/tray_menu.h"
#include "app/ui/updater/app_updater.h"

namespace zelvo::ui {

// The application's two pieces of user interface over one host and one
// updater: the dashboard window and, where the desktop has a tray, the tray
// icon with its menu. The dashboard opens at start. Without a tray closing
// it quits; with one, closing only hides it and activating the icon brings
// it back. A pairing request brings the dashboard forward and asks for the
// user's attention, in case the window manager keeps it behind. When the
// dashboard cannot be built and there is no tray, nothing would be left to
// show that the host shares the screen, or to stop it: the application quits.
//
// Main thread only.
class ZelvoApp : public QObject {
  Q_OBJECT

public:
  enum class Tray { automatic, present, absent };

  // The dashboard's QML as built into the application.
  static QUrl defaultDashboard();

  ZelvoApp(HostState& host, AppUpdater& updater, Tray tray = Tray::automatic,
           const QUrl& dashboard = defaultDashboard(), QObject* parent = nullptr);
  ~ZelvoApp() override;

  // Shows, raises and focuses the dashboard.
  void openDashboard();

  QQuickWindow* dashboard() const { return dashboard_; }
  TrayMenu* trayMenu() const { return tray_.get(); }
  QQmlApplicationEngine& engine() { return engine_; }

private:
  void onDashboardClosing();

  HostState& host_;
  AppUpdater& updater_;
  QQmlApplicationEngine engine_;
  QPointer<QQuickWindow> dashboard_;
  std::unique_ptr<TrayMenu> tray_;
};

}  // namespace zelvo::ui
