#pragma once

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/session/stream_pipeline.h"
#include "core/link/invitation.h"
#include "core/link/pairing_request.h"
#include "core/link/relay_agent.h"
#include "core/link/trusted_device.h"
#include "core/protocol/display_info.h"

namespace zelvo {

// The state the host publishes to its views, declared once. `HostController`
// derives from it and is the one real writer; the views' tests use
// `FakeHostController` (tests/support), which sets the same fields through
// the same setters, so the two cannot drift apart.
//
// Main thread only. Each field keeps its domain value (for C++ callers) and
// shows a QML-friendly form through a Q_PROPERTY; every assignment through a
// setter emits the field's change signal, also when the value is unchanged,
// because the views redraw from what was published, not from a diff.
//
// The operations the views call are pure virtual Q_INVOKABLEs here, so a
// view can only ever call what the controller offers.
class HostState : public QObject {
  Q_OBJECT

public:
  enum class SharingState { idle, starting, sharing, error };
  Q_ENUM(SharingState)

  // Sharing state: the case and, for `error`, the text shown to the user.
  Q_PROPERTY(SharingState state READ state NOTIFY stateChanged)
  Q_PROPERTY(QString stateError READ stateError NOTIFY stateChanged)
  Q_PROPERTY(bool screenPermission READ screenPermission NOTIFY screenPermissionChanged)
  Q_PROPERTY(bool accessibility READ accessibility NOTIFY accessibilityChanged)
  // Each entry a map: id (uint), name, x, y, width, height (points),
  // pixelWidth, pixelHeight, isPhoneDisplay (bool).
  Q_PROPERTY(QVariantList displays READ displaysForView NOTIFY displaysChanged)
  Q_PROPERTY(quint32 selectedDisplayID READ selectedDisplayID NOTIFY selectedDisplayIDChanged)
  Q_PROPERTY(bool needsRelaunch READ needsRelaunch NOTIFY needsRelaunchChanged)
  // The settings: written by the views through these properties, which
  // store the value and run the setting's effect on every assignment.
  Q_PROPERTY(bool allowInput READ allowInput WRITE setAllowInputSetting NOTIFY allowInputChanged)
  Q_PROPERTY(bool shareOnLaunch READ shareOnLaunch WRITE setShareOnLaunchSetting NOTIFY shareOnLaunchChanged)
  Q_PROPERTY(bool keepAwake READ keepAwake WRITE setKeepAwakeSetting NOTIFY keepAwakeChanged)
  Q_PROPERTY(bool allowRemoteDisplaySwitch READ allowRemoteDisplaySwitch WRITE setAllowRemoteDisplaySwitchSetting NOTIFY
                 allowRemoteDisplaySwitchChanged)
  Q_PROPERTY(bool remoteAccess READ remoteAccess WRITE setRemoteAccessSetting NOTIFY remoteAccessChanged)
  Q_PROPERTY(bool allowDisconnectActions READ allowDisconnectActions WRITE setAllowDisconnectActionsSetting NOTIFY
                 allowDisconnectActionsChanged)
  // The relay line of the settings rows, from `relayState` and `remoteAccess`.
  Q_PROPERTY(QString relayStatusText READ relayStatusText NOTIFY relayStateChanged)
  // The shown invitation: whether there is one, its pairing code (a
  // credential: shown and copied, never logged), its expiry, its QR picture.
  Q_PROPERTY(bool hasInvitation READ hasInvitation NOTIFY invitationChanged)
  Q_PROPERTY(QString invitationCode READ invitationCode NOTIFY invitationChanged)
  Q_PROPERTY(QDateTime invitationExpiresAt READ invitationExpiresAt NOTIFY invitationChanged)
  Q_PROPERTY(QImage invitationQR READ invitationQR NOTIFY invitationQRChanged)
  // The pairing waiting for the user's answer: null, or a map with
  // deviceName, deviceFingerprint, shortCode; and the moment its answer is
  // due (the server stops waiting then).
  Q_PROPERTY(QVariant pendingApproval READ pendingApprovalForView NOTIFY pendingApprovalChanged)
  Q_PROPERTY(QDateTime pendingApprovalDeadline READ pendingApprovalDeadline NOTIFY pendingApprovalChanged)
  // Each entry a map: id (the key's fingerprint), name, pairedAt (QDateTime),
  // lastSeen (QDateTime, invalid when never seen), shortCode (of the key).
  Q_PROPERTY(QVariantList devices READ devicesForView NOTIFY devicesChanged)
  // Null when no device is connected.
  Q_PROPERTY(QVariant activeDeviceName READ activeDeviceNameForView NOTIFY activeDeviceNameChanged)
  // sent, dropped, inputs, rejectedInputs (numbers), codec (text).
  Q_PROPERTY(QVariantMap stats READ statsForView NOTIFY statsChanged)
  // Null while the listener has no port.
  Q_PROPERTY(QVariant port READ portForView NOTIFY portChanged)
  // Null when nothing has happened yet.
  Q_PROPERTY(QVariant lastEvent READ lastEventForView NOTIFY lastEventChanged)
  // The moment the disconnect countdown ends; invalid when none runs.
  Q_PROPERTY(QDateTime disconnectCountdown READ disconnectCountdownForView NOTIFY disconnectCountdownChanged)
  Q_PROPERTY(bool phoneDisplayActive READ phoneDisplayActive NOTIFY phoneDisplayActiveChanged)
  // Constants.
  Q_PROPERTY(QString hostName READ hostNameForView CONSTANT)
  // The short code of the host's own signing key, shown beside its name.
  Q_PROPERTY(QString hostShortCode READ hostShortCodeForView CONSTANT)

  explicit HostState(std::string hostName, std::string hostShortCode, QObject* parent = nullptr);
  ~HostState() override;
  HostState(const HostState&) = delete;
  HostState& operator=(const HostState&) = delete;

  // Domain reads.
  SharingState state() const { return state_; }
  QString stateError() const { return QString::fromStdString(stateError_); }
  bool screenPermission() const { return screenPermission_; }
  bool accessibility() const { return accessibility_; }
  const std::vector<DisplayInfo>& displays() const { return displays_; }
  std::uint32_t selectedDisplayID() const { return selectedDisplayID_; }
  bool needsRelaunch() const { return needsRelaunch_; }
  bool allowInput() const { return allowInput_; }
  bool shareOnLaunch() const { return shareOnLaunch_; }
  bool keepAwake() const { return keepAwake_; }
  bool allowRemoteDisplaySwitch() const { return allowRemoteDisplaySwitch_; }
  bool remoteAccess() const { return remoteAccess_; }
  bool allowDisconnectActions() const { return allowDisconnectActions_; }
  const RelayAgent::State& relayState() const { return relayState_; }
  const std::optional<Invitation>& invitation() const { return invitation_; }
  const QImage& invitationQR() const { return invitationQR_; }
  const std::optional<PairingRequest>& pendingApproval() const { return pendingApproval_; }
  QDateTime pendingApprovalDeadline() const { return pendingApprovalDeadline_; }
  const std::vector<TrustedDevice>& devices() const { return devices_; }
  const std::optional<std::string>& activeDeviceName() const { return activeDeviceName_; }
  const StreamPipeline::Stats& stats() const { return stats_; }
  std::optional<std::uint16_t> port() const { return port_; }
  const std::optional<std::string>& lastEvent() const { return lastEvent_; }
  // The moment the countdown ends, on the wall clock (what is shown).
  std::optional<QDateTime> disconnectCountdown() const { return disconnectCountdown_; }
  bool phoneDisplayActive() const { return phoneDisplayActive_; }
  const std::string& hostName() const { return hostName_; }
  const std::string& hostShortCode() const { return hostShortCode_; }

  // QML-facing forms.
  QVariantList displaysForView() const;
  QString relayStatusText() const;
  bool hasInvitation() const { return invitation_.has_value(); }
  QString invitationCode() const;
  QDateTime invitationExpiresAt() const;
  QVariant pendingApprovalForView() const;
  QVariantList devicesForView() const;
  QVariant activeDeviceNameForView() const;
  QVariantMap statsForView() const;
  QVariant portForView() const;
  QVariant lastEventForView() const;
  QDateTime disconnectCountdownForView() const;
  QString hostNameForView() const { return QString::fromStdString(hostName_); }
  QString hostShortCodeForView() const { return QString::fromStdString(hostShortCode_); }

  // The settings, as the views assign them: store and run the effect.
  virtual void setAllowInputSetting(bool on) = 0;
  virtual void setShareOnLaunchSetting(bool on) = 0;
  virtual void setKeepAwakeSetting(bool on) = 0;
  virtual void setAllowRemoteDisplaySwitchSetting(bool on) = 0;
  virtual void setRemoteAccessSetting(bool on) = 0;
  virtual void setAllowDisconnectActionsSetting(bool on) = 0;

  // The operations the views call.
  Q_INVOKABLE virtual void start() = 0;
  // Stops sharing; a connected device is told "hostStopped".
  Q_INVOKABLE virtual void stopSharing() = 0;
  Q_INVOKABLE virtual void selectDisplay(quint32 displayID) = 0;
  Q_INVOKABLE virtual void refreshDisplays() = 0;
  Q_INVOKABLE virtual void createInvitation() = 0;
  Q_INVOKABLE virtual void cancelInvitation() = 0;
  // Answers the pending approval of the device with this fingerprint; an
  // answer for a request that is no longer the pending one does nothing.
  Q_INVOKABLE virtual void respondToApproval(const QString& deviceFingerprint, bool allow) = 0;
  Q_INVOKABLE virtual void cancelDisconnectTimer() = 0;
  // Closes the active session with "hostStopped"; sharing goes on.
  Q_INVOKABLE virtual void disconnectDevice() = 0;
  // Revokes the trusted device with this id (its key's fingerprint).
  Q_INVOKABLE virtual void forgetDevice(const QString& deviceID) = 0;
  Q_INVOKABLE virtual void relaunch() = 0;
  // Stops sharing with "hostStopped", waits a bounded time for the links to
  // close, then quits the application.
  Q_INVOKABLE virtual void quit() = 0;

signals:
  void stateChanged();
  void screenPermissionChanged();
  void accessibilityChanged();
  void displaysChanged();
  void selectedDisplayIDChanged();
  void needsRelaunchChanged();
  void allowInputChanged();
  void shareOnLaunchChanged();
  void keepAwakeChanged();
  void allowRemoteDisplaySwitchChanged();
  void remoteAccessChanged();
  void allowDisconnectActionsChanged();
  void relayStateChanged();
  void invitationChanged();
  void invitationQRChanged();
  void pendingApprovalChanged();
  void devicesChanged();
  void activeDeviceNameChanged();
  void statsChanged();
  void portChanged();
  void lastEventChanged();
  void disconnectCountdownChanged();
  void phoneDisplayActiveChanged();

protected:
  // Publication: each setter assigns and emits its change signal. Device
  // names are published as cleanDeviceName makes them, whoever wrote them,
  // so no view shows a peer's raw text.
  void publishState(SharingState state, std::string errorText = {});
  void publishScreenPermission(bool granted);
  void publishAccessibility(bool granted);
  void publishDisplays(std::vector<DisplayInfo> displays);
  void publishSelectedDisplayID(std::uint32_t displayID);
  void publishNeedsRelaunch(bool needed);
  void publishAllowInput(bool on);
  void publishShareOnLaunch(bool on);
  void publishKeepAwake(bool on);
  void publishAllowRemoteDisplaySwitch(bool on);
  void publishRemoteAccess(bool on);
  void publishAllowDisconnectActions(bool on);
  void publishRelayState(RelayAgent::State state);
  void publishInvitation(std::optional<Invitation> invitation);
  void publishInvitationQR(QImage image);
  void publishPendingApproval(std::optional<PairingRequest> request, QDateTime deadline = {});
  void publishDevices(std::vector<TrustedDevice> devices);
  void publishActiveDeviceName(std::optional<std::string> name);
  void publishStats(StreamPipeline::Stats stats);
  void publishPort(std::optional<std::uint16_t> port);
  // Virtual: the controller paces some of its texts and drops a paced one
  // that a newer text overtakes.
  virtual void publishLastEvent(std::optional<std::string> text);
  void publishDisconnectCountdown(std::optional<QDateTime> endsAt);
  void publishPhoneDisplayActive(bool active);

private:
  SharingState state_ = SharingState::idle;
  std::string stateError_;
  bool screenPermission_ = false;
  bool accessibility_ = false;
  std::vector<DisplayInfo> displays_;
  std::uint32_t selectedDisplayID_ = 0;
  bool needsRelaunch_ = false;
  bool allowInput_ = true;
  bool shareOnLaunch_ = true;
  bool keepAwake_ = true;
  bool allowRemoteDisplaySwitch_ = true;
  bool remoteAccess_ = true;
  bool allowDisconnectActions_ = true;
  RelayAgent::State relayState_ = RelayAgent::State::off();
  std::optional<Invitation> invitation_;
  QImage invitationQR_;
  std::optional<PairingRequest> pendingApproval_;
  QDateTime pendingApprovalDeadline_;
  std::vector<TrustedDevice> devices_;
  std::optional<std::string> activeDeviceName_;
  StreamPipeline::Stats stats_;
  std::optional<std::uint16_t> port_;
  std::optional<std::string> lastEvent_;
  std::optional<QDateTime> disconnectCountdown_;
  bool phoneDisplayActive_ = false;
  const std::string hostName_;
  const std::string hostShortCode_;
};

}  // namespace zelvo
