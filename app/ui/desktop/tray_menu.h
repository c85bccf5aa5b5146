#pragma once

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>

#include "app/host/host_state.h"
#include "app/ui/theme/k_color.h"
#include "app/ui/updater/app_updater.h"

namespace zelvo::ui {

// The tray icon and its menu: the status line, "Start Sharing" or "Stop
// Sharing", "Allow Control", "Check for Updates…" and "Quit Zelvo". Both
// follow the host's and the updater's state on every change; activating the
// icon opens the dashboard. The idle icon follows `palette`'s appearance
// (light without one), so that it stands out from a light or a dark panel.
//
// Main thread only.
class TrayMenu : public QObject {
  Q_OBJECT

public:
  TrayMenu(HostState& host, AppUpdater& updater, std::function<void()> openDashboard, KColor* palette = nullptr,
           QObject* parent = nullptr);
  ~TrayMenu() override;

  // Shows the icon (where the desktop has a tray).
  void show();

  QMenu& menu() { return menu_; }
  QSystemTrayIcon& trayIcon() { return tray_; }
  // The icon's resource path for the current state.
  QString iconPath() const;

private:
  void build();
  void rebuild();
  void updateIcon();

  HostState& host_;
  AppUpdater& updater_;
  std::function<void()> openDashboard_;
  QPointer<KColor> palette_;
  QMenu menu_;
  QSystemTrayIcon tray_;
  QAction* status_ = nullptr;
  QAction* stop_ = nullptr;
  QAction* start_ = nullptr;
  QAction* allow_ = nullptr;
  QAction* check_ = nullptr;
};

}  // namespace zelvo::ui
