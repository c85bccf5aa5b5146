#include "app/host/host_controller.h"

#include "app/session/audio/audio_relay.h"
#include "app/session/clipboard/clipboard_bridge.h"
#include "core/link/fingerprint.h"
#include "core/link/host_feature.h"
#include "core/protocol/diag.h"

#include <utility>

namespace zelvo {
namespace {

constexpr std::string_view allowInputKey = "allowInput";
constexpr std::string_view shareOnLaunchKey = "shareOnLaunch";
constexpr std::string_view remoteAccessKey = "remoteAccess";
constexpr std::string_view allowDisconnectActionsKey = "allowDisconnectActions";

}  // namespace

// The parts with the identity loaded: the host's short code is a constant of
// the published state, so the key is read before the state is made.
struct HostController::Prepared {
  Parts parts;
  Ed25519PrivateKey identity;
};

HostController::HostController(Parts parts, QObject* parent)
    : HostController(
          [&parts] {
            auto identity = parts.loadIdentity ? parts.loadIdentity() : Ed25519PrivateKey::generate();
            return Prepared{std::move(parts), std::move(identity)};
          }(),
          parent) {}

HostController::HostController(Prepared prepared, QObject* parent)
    : HostState(prepared.parts.hostName, Fingerprint::shortCode(prepared.identity.publicKey()), parent),
      parts_(std::move(prepared.parts)),
      services_(parts_.services),
      mainThread_(std::this_thread::get_id()),
      clientWork_(std::make_shared<ClosableScheduler>(services_.scheduler)),
      approvals_(parts_.link.timings.approvalTimeout) {
  if (!parts_.makeAudioRelay) {
    parts_.makeAudioRelay = [] { return AudioRelay::create(); };
  }

  // The published state: idle, the permissions as the system has them, no
  // displays, the main display selected.
  publishState(SharingState::idle);
  publishScreenPermission(services_.permissions->screenRecording());
  publishAccessibility(services_.permissions->accessibility());
  publishDisplays({});
  publishSelectedDisplayID(services_.displays->mainDisplayID());
  publishNeedsRelaunch(false);
  publishAllowInput(services_.settings->readBool(allowInputKey).value_or(true));
  publishShareOnLaunch(services_.settings->readBool(shareOnLaunchKey).value_or(true));
  publishKeepAwake(true);
  publishAllowRemoteDisplaySwitch(true);
  publishRemoteAccess(services_.settings->readBool(remoteAccessKey).value_or(true));

  // What the controller owns, in order.
  invitations_ = std::make_shared<InvitationRegistry>(std::chrono::duration<double>(invitationLifetime));
  StreamPipeline::Options pipelineOptions;
  pipelineOptions.makeEncoder = parts_.makeEncoder;
  pipelineOptions.main = services_.scheduler;
  pipeline_ = StreamPipeline::create(std::move(pipelineOptions));
  if (parts_.makePhoneDisplay) {
    phoneDisplay_ = parts_.makePhoneDisplay();
  }
  // Its steps follow the client's requests: they end with the quit too.
  if (phoneDisplay_) {
    phoneDisplayControl_ = std::make_unique<PhoneDisplayControl>(*phoneDisplay_, *clientWork_, phoneDisplayHooks());
  }
  if (services_.runningApps && services_.appCatalog) {
    apps_ = std::make_unique<AppListControl>(*services_.runningApps, *services_.appCatalog);
  }
  if (parts_.makeClipboard) {
    clipboard_ = parts_.makeClipboard();
  }
  files_ = std::make_unique<FileReceiverQueue>(parts_.receivedFilesFolder);
  sessionUUID_ = Uuid::random();

  publishAllowDisconnectActions(services_.settings->readBool(allowDisconnectActionsKey).value_or(true));
  publishPhoneDisplayActive(false);

  trust_ = std::make_shared<TrustStore>(parts_.trustFile);
  serverQueue_ = std::make_shared<SerialQueue>("zelvo.host");
  LinkSettings link = parts_.link;
  link.features.assign(HostFeature::all.begin(), HostFeature::all.end());
  server_ = HostServer::create(prepared.identity, parts_.hostName, trust_, invitations_, serverQueue_, std::move(link));

  publishDevices(trust_->all());
  trust_->setOnChange([hop = hop()](const TrustStore::Devices& devices) {
    hop([devices](HostController& self) { self.trustChanged(devices); });
  });

  wireCallbacks();
  installObservers();
  installPermissionWatch();

  // The first display refresh runs before the start at launch.
  hop()([](HostController& self) { self.refreshDisplays(); });
  if (shareOnLaunch()) {
    hop()([](HostController& self) { self.start(); });
  }
}

HostController::~HostController() {
  permissionTimer_.cancel();
  disconnectTimer_.cancel();
  approvalTimer_.cancel();
  lastEventPeriod_.cancel();
  // Nothing of the server may call back into a controller that is going.
  serverQueue_->sync([server = server_] {
    server->approvePairing = nullptr;
    server->onSessionStart = nullptr;
    server->onSessionEnd = nullptr;
    server->onSessionEnding = nullptr;
    server->onMessage = nullptr;
    server->onListenerState = nullptr;
    server->onRelayState = nullptr;
    server->onApprovalWithdrawn = nullptr;
  });
  server_->stop(CloseReason::hostStopped);
  if (source_) {
    source_->stop();
  }
  pipeline_->configure(nullptr, nullptr, std::nullopt);
  serverQueue_->sync([] {});
  serverQueue_->sync([&] { server_.reset(); });
}

bool HostController::onMainThread(std::string_view operation) const {
  if (std::this_thread::get_id() == mainThread_) {
    return true;
  }
  Diag::log(std::string(operation) + " refused: not on the main thread");
  return false;
}

// Settings: every assignment stores the value and runs its effect, also when
// the value is unchanged.

void HostController::writeSetting(std::string_view key, bool on) { services_.settings->writeBool(key, on); }

void HostController::setAllowInputSetting(bool on) {
  if (!onMainThread("allowInput")) {
    return;
  }
  publishAllowInput(on);
  writeSetting(allowInputKey, on);
  applyInputPolicy();
}

void HostController::setShareOnLaunchSetting(bool on) {
  if (!onMainThread("shareOnLaunch")) {
    return;
  }
  publishShareOnLaunch(on);
  writeSetting(shareOnLaunchKey, on);
}

void HostController::setKeepAwakeSetting(bool on) {
  if (!onMainThread("keepAwake")) {
    return;
  }
  publishKeepAwake(on);
  updatePowerAssertion();
}

void HostController::setAllowRemoteDisplaySwitchSetting(bool on) {
  if (!onMainThread("allowRemoteDisplaySwitch")) {
    return;
  }
  publishAllowRemoteDisplaySwitch(on);
}

void HostController::setRemoteAccessSetting(bool on) {
  if (!onMainThread("remoteAccess")) {
    return;
  }
  publishRemoteAccess(on);
  writeSetting(remoteAccessKey, on);
  applyRemoteAccess();
}

void HostController::setAllowDisconnectActionsSetting(bool on) {
  if (!onMainThread("allowDisconnectActions")) {
    return;
  }
  publishAllowDisconnectActions(on);
  writeSetting(allowDisconnectActionsKey, on);
  if (!on) {
    cancelDisconnectTimer();
  }
}

void HostController::applyInputPolicy() {
  pipeline_->setAllowInput(allowInput());
  // Asked afresh: the published value may lag behind the system.
  if (services_.permissions->accessibility()) {
    pipeline_->setInputBlockedReason(std::nullopt);
  } else {
    pipeline_->setInputBlockedReason(std::string(accessibilityBlockedReason));
  }
}

void HostController::applyRemoteAccess() {
  if (state() != SharingState::sharing && state() != SharingState::starting) {
    return;
  }
  if (remoteAccess()) {
    server_->startRelay();
  } else {
    server_->stopRelay();
  }
}

// Permissions.

void HostController::refreshPermissions() {
  if (!onMainThread("refreshPermissions")) {
    return;
  }
  const bool screen = services_.permissions->screenRecording();
  const bool ax = services_.permissions->accessibility();
  const bool screenChanged = screen != screenPermission();
  const bool axChanged = ax != accessibility();
  if (!screenChanged && !axChanged) {
    return;
  }
  if (screenChanged) {
    publishScreenPermission(screen);
  }
  if (axChanged) {
    publishAccessibility(ax);
    Diag::log(std::string("accessibility now ") + (ax ? "true" : "false"));
    publishLastEvent(ax ? "Accessibility is on \u2014 your iPhone can control this computer."
                        : "Accessibility was turned off.");
  }
  applyInputPolicy();
  if (screenChanged) {
    hop()([](HostController& self) { self.refreshDisplays(); });
  }
}

void HostController::installPermissionWatch() {
  permissionTimer_ = services_.scheduler->postAfter(permissionPollInterval,
                                                    hop().guarded([](HostController& self) { self.permissionTick(); }));
}

void HostController::permissionTick() {
  if (!accessibility() || !screenPermission()) {
    refreshPermissions();
  }
  installPermissionWatch();
}

void HostController::trustChanged(std::vector<TrustedDevice> devices) { publishDevices(std::move(devices)); }

void HostController::forgetDevice(const QString& deviceID) {
  if (!onMainThread("forgetDevice")) {
    return;
  }
  server_->revoke(deviceID.toStdString());
}

void HostController::disconnectDevice() {
  if (!onMainThread("disconnectDevice")) {
    return;
  }
  if (auto link = server_->activeLink()) {
    link->close(CloseReason::hostStopped);
  }
}

}  // namespace zelvo
