#include "app/host/host_state.h"

#include <utility>

#include "core/link/device_name.h"
#include "core/link/fingerprint.h"

namespace zelvo {
namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

QDateTime fromTrustDate(const TrustedDevice::Date& date) {
  const auto millis =
      static_cast<qint64>((date.secondsSinceReference + TrustedDevice::Date::kUnixSecondsAtReference) * 1000.0);
  return QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC);
}

}  // namespace

HostState::HostState(std::string hostName, std::string hostShortCode, QObject* parent)
    : QObject(parent), hostName_(std::move(hostName)), hostShortCode_(std::move(hostShortCode)) {}

HostState::~HostState() = default;

QVariantList HostState::displaysForView() const {
  QVariantList list;
  for (const auto& display : displays_) {
    list.append(QVariantMap{
        {"id", QVariant::fromValue(display.id)},
        {"name", text(display.name)},
        {"x", display.bounds.x},
        {"y", display.bounds.y},
        {"width", display.bounds.width},
        {"height", display.bounds.height},
        {"pixelWidth", QVariant::fromValue(display.pixelWidth)},
        {"pixelHeight", QVariant::fromValue(display.pixelHeight)},
        {"isPhoneDisplay", display.isPhoneDisplay.value_or(false)},
    });
  }
  return list;
}

QString HostState::relayStatusText() const {
  if (!remoteAccess_) return QStringLiteral("Only devices on this network can connect.");
  switch (relayState_.kind) {
    case RelayAgent::State::Kind::off:
      return QStringLiteral("Turns on when you start sharing.");
    case RelayAgent::State::Kind::connecting:
      return QStringLiteral("Connecting to the Zelvo relay\u2026");
    case RelayAgent::State::Kind::online:
      return QStringLiteral(
          "Your paired devices can connect from any network. End-to-end encrypted: the relay can't see your screen.");
    case RelayAgent::State::Kind::offline:
      break;
  }
  return QStringLiteral("Can't reach the Zelvo relay right now. Retrying; local connections still work.");
}

QString HostState::invitationCode() const { return invitation_ ? text(invitation_->code()) : QString(); }

QDateTime HostState::invitationExpiresAt() const {
  return invitation_ ? QDateTime::fromSecsSinceEpoch(invitation_->expiresAt, Qt::UTC) : QDateTime();
}

QVariant HostState::pendingApprovalForView() const {
  if (!pendingApproval_) return {};
  return QVariantMap{
      {"deviceName", text(pendingApproval_->deviceName)},
      {"deviceFingerprint", text(pendingApproval_->deviceFingerprint)},
      {"shortCode", text(pendingApproval_->shortCode)},
  };
}

QVariantList HostState::devicesForView() const {
  QVariantList list;
  for (const auto& device : devices_) {
    list.append(QVariantMap{
        {"id", text(device.id())},
        {"name", text(device.name)},
        {"pairedAt", fromTrustDate(device.pairedAt)},
        {"lastSeen", device.lastSeen ? fromTrustDate(*device.lastSeen) : QDateTime()},
        {"shortCode", text(Fingerprint::shortCode(device.publicKey))},
    });
  }
  return list;
}

QVariant HostState::activeDeviceNameForView() const {
  return activeDeviceName_ ? QVariant(text(*activeDeviceName_)) : QVariant();
}

QVariantMap HostState::statsForView() const {
  return QVariantMap{
      {"sent", QVariant::fromValue(stats_.sent)},
      {"dropped", QVariant::fromValue(stats_.dropped)},
      {"inputs", QVariant::fromValue(stats_.inputs)},
      {"rejectedInputs", QVariant::fromValue(stats_.rejectedInputs)},
      {"codec", text(stats_.codec)},
  };
}

QVariant HostState::portForView() const { return port_ ? QVariant(static_cast<int>(*port_)) : QVariant(); }

QVariant HostState::lastEventForView() const { return lastEvent_ ? QVariant(text(*lastEvent_)) : QVariant(); }

QDateTime HostState::disconnectCountdownForView() const { return disconnectCountdown_.value_or(QDateTime()); }

void HostState::publishState(SharingState state, std::string errorText) {
  state_ = state;
  stateError_ = state == SharingState::error ? std::move(errorText) : std::string();
  emit stateChanged();
}

void HostState::publishScreenPermission(bool granted) {
  screenPermission_ = granted;
  emit screenPermissionChanged();
}

void HostState::publishAccessibility(bool granted) {
  accessibility_ = granted;
  emit accessibilityChanged();
}

void HostState::publishDisplays(std::vector<DisplayInfo> displays) {
  displays_ = std::move(displays);
  emit displaysChanged();
}

void HostState::publishSelectedDisplayID(std::uint32_t displayID) {
  selectedDisplayID_ = displayID;
  emit selectedDisplayIDChanged();
}

void HostState::publishNeedsRelaunch(bool needed) {
  needsRelaunch_ = needed;
  emit needsRelaunchChanged();
}

void HostState::publishAllowInput(bool on) {
  allowInput_ = on;
  emit allowInputChanged();
}

void HostState::publishShareOnLaunch(bool on) {
  shareOnLaunch_ = on;
  emit shareOnLaunchChanged();
}

void HostState::publishKeepAwake(bool on) {
  keepAwake_ = on;
  emit keepAwakeChanged();
}

void HostState::publishAllowRemoteDisplaySwitch(bool on) {
  allowRemoteDisplaySwitch_ = on;
  emit allowRemoteDisplaySwitchChanged();
}

void HostState::publishRemoteAccess(bool on) {
  remoteAccess_ = on;
  emit remoteAccessChanged();
  emit relayStateChanged();  // the relay line reads the switch too
}

void HostState::publishAllowDisconnectActions(bool on) {
  allowDisconnectActions_ = on;
  emit allowDisconnectActionsChanged();
}

void HostState::publishRelayState(RelayAgent::State state) {
  relayState_ = std::move(state);
  emit relayStateChanged();
}

void HostState::publishInvitation(std::optional<Invitation> invitation) {
  invitation_ = std::move(invitation);
  emit invitationChanged();
}

void HostState::publishInvitationQR(QImage image) {
  invitationQR_ = std::move(image);
  emit invitationQRChanged();
}

void HostState::publishPendingApproval(std::optional<PairingRequest> request, QDateTime deadline) {
  if (request) {
    request->deviceName = cleanDeviceName(request->deviceName);
  }
  pendingApproval_ = std::move(request);
  pendingApprovalDeadline_ = pendingApproval_ ? std::move(deadline) : QDateTime();
  emit pendingApprovalChanged();
}

void HostState::publishDevices(std::vector<TrustedDevice> devices) {
  for (auto& device : devices) {
    device.name = cleanDeviceName(device.name);
  }
  devices_ = std::move(devices);
  emit devicesChanged();
}

void HostState::publishActiveDeviceName(std::optional<std::string> name) {
  if (name) {
    name = cleanDeviceName(*name);
  }
  activeDeviceName_ = std::move(name);
  emit activeDeviceNameChanged();
}

void HostState::publishStats(StreamPipeline::Stats stats) {
  stats_ = std::move(stats);
  emit statsChanged();
}

void HostState::publishPort(std::optional<std::uint16_t> port) {
  port_ = port;
  emit portChanged();
}

void HostState::publishLastEvent(std::optional<std::string> text) {
  lastEvent_ = std::move(text);
  emit lastEventChanged();
}

void HostState::publishDisconnectCountdown(std::optional<QDateTime> endsAt) {
  disconnectCountdown_ = std::move(endsAt);
  emit disconnectCountdownChanged();
}

void HostState::publishPhoneDisplayActive(bool active) {
  phoneDisplayActive_ = active;
  emit phoneDisplayActiveChanged();
}

}  // namespace zelvo
