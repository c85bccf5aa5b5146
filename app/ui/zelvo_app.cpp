#include "app/ui/zelvo_app.h"

#include <QtQml/qqml.h>
#include <QGuiApplication>
#include <QSystemTrayIcon>

#include "app/ui/theme/k_color.h"
#include "core/protocol/diag.h"

namespace zelvo::ui {

QUrl ZelvoApp::defaultDashboard() {
  return QUrl(QStringLiteral("qrc:/qt/qml/org/zelvo/Dudazurer/qml/dashboard/Dashboard.qml"));
}

ZelvoApp::ZelvoApp(HostState& host, AppUpdater& updater, Tray tray, const QUrl& dashboard, QObject* parent)
    : QObject(parent), host_(host), updater_(updater) {
  const bool hasTray = tray == Tray::present || (tray == Tray::automatic && QSystemTrayIcon::isSystemTrayAvailable());

  engine_.setInitialProperties(
      {{"host", QVariant::fromValue<QObject*>(&host_)}, {"updater", QVariant::fromValue<QObject*>(&updater_)}});
  engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine_.load(dashboard);
  const auto roots = engine_.rootObjects();
  dashboard_ = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
  if (!dashboard_ && !hasTray) {
    Diag::log("the dashboard could not be built and there is no tray to reach the application: quitting");
    // Once the event loop runs: quitting stops sharing first.
    QMetaObject::invokeMethod(
        this, [this] { host_.quit(); }, Qt::QueuedConnection);
  } else if (!dashboard_) {
    Diag::log("the dashboard could not be built");
  }

  // Closing the window only hides it; without a tray that quits (below).
  QGuiApplication::setQuitOnLastWindowClosed(false);
  if (hasTray) {
    // The views' palette, so that the tray icon follows the same appearance.
    auto* palette = engine_.singletonInstance<KColor*>(qmlTypeId("org.zelvo.Dudazurer", 1, 0, "KColor"));
    tray_ = std::make_unique<TrayMenu>(
        host_, updater_, [this] { openDashboard(); }, palette);
    tray_->show();
  } else if (dashboard_) {
    connect(dashboard_, &QQuickWindow::visibleChanged, this, [this](bool visible) {
      if (!visible) onDashboardClosing();
    });
  }
  // A newcomer sees the window, not only a small icon in a corner.
  openDashboard();

  connect(&host_, &HostState::pendingApprovalChanged, this, [this] {
    if (!host_.pendingApproval()) return;
    openDashboard();
    // Focus-stealing prevention may keep the window behind: ask for the
    // user's attention as well (nothing happens while it is active).
    if (dashboard_) dashboard_->alert(0);
  });
}

ZelvoApp::~ZelvoApp() = default;

void ZelvoApp::openDashboard() {
  if (!dashboard_) return;
  dashboard_->show();
  dashboard_->raise();
  dashboard_->requestActivate();
}

// Without a tray nothing else is left to reach the application: closing
// the dashboard quits, which stops sharing first.
void ZelvoApp::onDashboardClosing() { host_.quit(); }

}  // namespace zelvo::ui
