#include "app/ui/texts/status_texts.h"

#include "core/link/device_name.h"

namespace zelvo::ui {

QString isolatedName(const QString& name) { return QString::fromStdString(zelvo::isolatedName(name.toStdString())); }

QString dashboardStatusText(SharingState state, const std::optional<QString>& deviceName) {
  switch (state) {
    case SharingState::idle:
      return QStringLiteral("Not sharing");
    case SharingState::starting:
      return QStringLiteral("Starting\u2026");
    case SharingState::sharing:
      return deviceName ? QStringLiteral("Live \u00B7 ") + isolatedName(*deviceName)
                        : QStringLiteral("Sharing \u00B7 waiting");
    case SharingState::error:
      break;
  }
  return QStringLiteral("Needs attention");
}

QString menuStatusText(SharingState state, const std::optional<QString>& deviceName) {
  if (state != SharingState::sharing) return QStringLiteral("Not sharing");
  return QStringLiteral("Sharing \u00B7 ") +
         (deviceName ? isolatedName(*deviceName) : QStringLiteral("waiting for iPhone"));
}

TrayIcon trayIconFor(SharingState state) { return state == SharingState::sharing ? TrayIcon::sharing : TrayIcon::idle; }

QString disconnectButtonTitle(const std::optional<QString>& deviceName) {
  return QStringLiteral("Disconnect ") + (deviceName ? isolatedName(*deviceName) : QStringLiteral("device"));
}

}  // namespace zelvo::ui
