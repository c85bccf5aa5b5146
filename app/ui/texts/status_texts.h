#pragma once

#include <QString>

#include <optional>

#include "app/host/host_state.h"

namespace zelvo::ui {

using SharingState = HostState::SharingState;

// A peer's name as it is set inside a line of other text: isolated, so that
// a right-to-left name keeps the words around it in their order.
QString isolatedName(const QString& name);

// The dashboard header's capsule: "Not sharing", "Starting…",
// "Sharing · waiting", "Live · <name>" or "Needs attention".
QString dashboardStatusText(SharingState state, const std::optional<QString>& deviceName);

// The tray menu's first line: "Sharing · <name>" (or "Sharing · waiting for
// iPhone") while sharing, "Not sharing" in every other state.
QString menuStatusText(SharingState state, const std::optional<QString>& deviceName);

// Which of the two tray icons shows the state: only `sharing` shows the
// person; starting, idle and error show the plain one.
enum class TrayIcon { idle, sharing };
TrayIcon trayIconFor(SharingState state);

// The dashboard's disconnect button: "Disconnect " and the device's name,
// "device" when it has none.
QString disconnectButtonTitle(const std::optional<QString>& deviceName);

}  // namespace zelvo::ui
