#include "app/ui/desktop/tray_menu.h"

#include <QKeySequence>

#include "app/ui/texts/status_texts.h"

namespace zelvo::ui {
namespace {

std::optional<QString> deviceName(const HostState& host) {
  const auto& name = host.activeDeviceName();
  return name ? std::optional<QString>(QString::fromStdString(*name)) : std::nullopt;
}

}  // namespace

TrayMenu::TrayMenu(HostState& host, AppUpdater& updater, std::function<void()> openDashboard, KColor* palette,
                   QObject* parent)
    : QObject(parent), host_(host), updater_(updater), openDashboard_(std::move(openDashboard)), palette_(palette) {
  tray_.setContextMenu(&menu_);
  tray_.setToolTip(QStringLiteral("Zelvo Dudazurer"));
  connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // The context click opens the menu by itself.
    if (reason != QSystemTrayIcon::Context && openDashboard_) openDashboard_();
  });
  for (auto signal : {&HostState::stateChanged, &HostState::activeDeviceNameChanged, &HostState::allowInputChanged}) {
    connect(&host_, signal, this, &TrayMenu::rebuild);
  }
  connect(&updater_, &AppUpdater::canCheckChanged, this, &TrayMenu::rebuild);
  connect(&host_, &HostState::stateChanged, this, &TrayMenu::updateIcon);
  if (palette_) connect(palette_, &KColor::changed, this, &TrayMenu::updateIcon);
  build();
  rebuild();
  updateIcon();
}

TrayMenu::~TrayMenu() { tray_.setContextMenu(nullptr); }

void TrayMenu::show() { tray_.show(); }

QString TrayMenu::iconPath() const {
  if (trayIconFor(host_.state()) == TrayIcon::sharing) {
    return QStringLiteral(":/qt/qml/org/zelvo/Dudazurer/icons/tray-sharing.svg");
  }
  return palette_ && palette_->dark() ? QStringLiteral(":/qt/qml/org/zelvo/Dudazurer/icons/tray-idle-dark.svg")
                                      : QStringLiteral(":/qt/qml/org/zelvo/Dudazurer/icons/tray-idle.svg");
}

void TrayMenu::updateIcon() { tray_.setIcon(QIcon(iconPath())); }

void TrayMenu::build() {
  status_ = menu_.addAction(QString());
  status_->setEnabled(false);
  menu_.addSeparator();

  stop_ = menu_.addAction(QStringLiteral("Stop Sharing"));
  stop_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
  connect(stop_, &QAction::triggered, &host_, [this] { host_.stopSharing(); });
  start_ = menu_.addAction(QStringLiteral("Start Sharing"));
  connect(start_, &QAction::triggered, &host_, [this] { host_.start(); });

  allow_ = menu_.addAction(QStringLiteral("Allow Control"));
  allow_->setCheckable(true);
  connect(allow_, &QAction::triggered, &host_, [this](bool on) { host_.setAllowInputSetting(on); });
  menu_.addSeparator();

  check_ = menu_.addAction(QStringLiteral("Check for Updates\u2026"));
  connect(check_, &QAction::triggered, &updater_, [this] { updater_.checkForUpdates(); });

  auto* quit = menu_.addAction(QStringLiteral("Quit Zelvo"));
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(quit, &QAction::triggered, &host_, [this] { host_.quit(); });
}

// The actions stay; only what they show changes, so an action that caused
// the change is never deleted under its own signal.
void TrayMenu::rebuild() {
  const bool sharing = host_.state() == SharingState::sharing;
  // A menu reads '&' as a mnemonic mark; a device's name is shown as it is.
  status_->setText(menuStatusText(host_.state(), deviceName(host_)).replace(QLatin1Char('&'), QStringLiteral("&&")));
  stop_->setVisible(sharing);
  start_->setVisible(!sharing);
  allow_->setChecked(host_.allowInput());
  check_->setEnabled(updater_.canCheck());
}

}  // namespace zelvo::ui
