// The controller's desktop integration: the application list, the virtual
// display, the system observers and the network watch.
#include "app/host/host_controller.h"

#include "app/host/network/network_path.h"
#include "core/protocol/diag.h"

#include <algorithm>

namespace zelvo {

namespace {
constexpr std::string_view showcaseKey = "ZelvoShowcase";
}  // namespace

// The application list.

bool HostController::showcaseMode() const { return services_.settings->readBool(showcaseKey).value_or(false); }

void HostController::sendApps(const std::optional<AppSnapshot>& current) {
  if (!hasActiveLink()) {
    return;
  }
  std::vector<RunningApp> list;
  if (apps_) {
    list = current ? apps_->build(showcaseMode(), *current, parts_.steadyNow())
                   : apps_->build(showcaseMode(), parts_.steadyNow());
  }
  if (hasActiveLink()) {
    sendControl(ControlMessage::Apps{std::move(list)});
  }
}

void HostController::appsChanged() {
  if (!apps_) {
    pipeline_->setFrontPID(0);
    sendApps();
    return;
  }
  // The window list is read from the X server window by window: one read
  // serves the front process and the list, which then agree.
  const AppSnapshot current = apps_->snapshot();
  pipeline_->setFrontPID(current.frontPID.value_or(0));
  sendApps(current);
}

void HostController::pinnedAppsChanged(std::vector<std::string> bundleIDs) {
  // The same list again changes nothing the client has not been sent.
  if (apps_ && apps_->setPinned(bundleIDs)) {
    sendApps();
  }
}

void HostController::appRequested(AppListControl::Request request) {
  if (auto* activate = std::get_if<AppListControl::Activate>(&request)) {
    activateAppRequested(activate->pid);
  } else {
    openAppRequested(std::get<AppListControl::Open>(request).bundleID);
  }
}

void HostController::activateAppRequested(std::int32_t pid) {
  if (apps_) {
    apps_->activate(pid, allowInput(), showcaseMode(), parts_.steadyNow());
  } else if (allowInput()) {
    Diag::log("activateApp: no running app for pid " + std::to_string(pid));
  }
}

void HostController::openAppRequested(const std::string& bundleID) {
  if (apps_) {
    apps_->open(bundleID, allowInput(), parts_.steadyNow());
  }
}

// The virtual display.

void HostController::sendPhoneDisplayState() {
  const auto shown = phoneDisplayControl_ ? phoneDisplayControl_->state() : PhoneDisplayControl::State{};
  sendControl(ControlMessage::PhoneDisplayState{shown.active, shown.exclusive});
}

void HostController::phoneDisplayRequested(InOrder<PhoneDisplayControl::Request> asked) {
  if (!phoneDisplayControl_) {
    sendPhoneDisplayState();  // no virtual display on this system
    return;
  }
  const auto& request = asked.value;
  // As asked already: the client was told so when it became so.
  if (phoneDisplayControl_->alreadyAs(request)) {
    return;
  }
  displayChangeOrder_ = asked.order;
  phoneDisplayControl_->setPhoneDisplay(request.enabled, request.aspect);
}

PhoneDisplayControl::Hooks HostController::phoneDisplayHooks() {
  PhoneDisplayControl::Hooks hooks;
  hooks.refreshDisplays = [this] { refreshDisplays(); };
  hooks.isListed = [this](std::uint32_t id) {
    const auto& listed = displays();
    return std::any_of(listed.begin(), listed.end(), [id](const DisplayInfo& display) { return display.id == id; });
  };
  hooks.selectedDisplayID = [this] { return selectedDisplayID(); };
  hooks.mainDisplayID = [this] { return services_.displays->mainDisplayID(); };
  hooks.selectDisplay = [this](std::uint32_t id) { selectDisplay(id); };
  hooks.shareInstead = [this](std::uint32_t id) {
    publishSelectedDisplayID(id);
    if (state() == SharingState::sharing) {
      startCapture();
    }
  };
  hooks.resumeAudio = [this] {
    if (state() == SharingState::sharing) {
      resumeAudioAfterCaptureStart();
    }
  };
  hooks.sendState = [this] { sendPhoneDisplayState(); };
  hooks.publishActive = [this](bool active) { publishPhoneDisplayActive(active); };
  hooks.deviceName = [this] { return activeDeviceName(); };
  // The display's request first: one sent before an exclusive request acts
  // before it.
  hooks.settled = [this] {
    if (phoneDisplayRequests_) {
      phoneDisplayRequests_->settled();
    }
    if (exclusiveRequests_) {
      exclusiveRequests_->settled();
    }
  };
  return hooks;
}

void HostController::setPhoneDisplayExclusive(InOrder<bool> asked) {
  // Sent for a display that a later request has replaced or removed (both
  // waited for the same adoption): that display is gone, and the new one
  // starts without exclusive mode.
  if (asked.order < displayChangeOrder_) {
    return;
  }
  if (phoneDisplayControl_) {
    phoneDisplayControl_->setExclusive(asked.value);
  } else {
    sendPhoneDisplayState();
  }
}

// System observers. Each is delivered on the main thread and holds the
// controller weakly.

void HostController::installObservers() {
  services_.displays->onChanged = hop().guarded([](HostController& self) { self.refreshDisplays(); });
  if (auto& events = services_.loginSessionEvents) {
    events->onWillSleep = hop().guarded([](HostController& self) { self.prepareForSleep(); });
    events->onDidWake = hop().guarded([](HostController& self) { self.wokeFromSleep(); });
    events->onSessionResigned = hop().guarded([](HostController& self) { self.handleSleepOrSessionResign(); });
    events->onScreenLocked = hop().guarded([](HostController& self) { self.handleScreenLocked(); });
  }
  if (auto& events = services_.applicationEvents) {
    events->onBecameActive = hop().guarded([](HostController& self) { self.refreshPermissions(); });
    events->onWillTerminate = hop().guarded([](HostController& self) { self.willTerminate(); });
  }
  if (auto& running = services_.runningApps) {
    running->onChanged = hop().guarded([](HostController& self) { self.appsChanged(); });
  }
}

void HostController::handleSleepOrSessionResign() {
  cancelDisconnectTimer();
  if (auto link = server_->activeLink()) {
    link->close(CloseReason::sessionLocked);
  }
}

void HostController::prepareForSleep() {
  goingToSleep_ = true;
  cancelDisconnectTimer();
  auto link = server_->activeLink();
  if (!link) {
    releaseSleepDelay();
    return;
  }
  // The delay goes once the close has been sent (the session's end), or
  // after the close wait at the latest.
  sleepWaitsForClose_ = true;
  link->close(CloseReason::sessionLocked);
  sleepDelayTimer_.cancel();
  sleepDelayTimer_ = services_.scheduler->postAfter(
      parts_.closeWait, hop().guarded([](HostController& self) { self.releaseSleepDelay(); }));
}

void HostController::releaseSleepDelay() {
  sleepWaitsForClose_ = false;
  sleepDelayTimer_.cancel();
  sleepDelayTimer_ = ScheduledWork();
  if (auto& delay = services_.sleepDelay) {
    delay->release();
  }
}

void HostController::wokeFromSleep() {
  goingToSleep_ = false;
  releaseSleepDelay();
  updatePowerAssertion();
  if (networkWatchStarted_) {
    server_->refreshRelays("woke from sleep");
  }
}

void HostController::handleScreenLocked() {
  // The countdown of an earlier session keeps running.
  if (auto link = server_->activeLink()) {
    link->close(CloseReason::sessionLocked);
  }
}

void HostController::willTerminate() {
  // After quit() or relaunch(), which have undone it all already.
  if (!beginQuit()) {
    return;
  }
  if (phoneDisplayControl_) {
    phoneDisplayControl_->willTerminate();
  }
}

// The network watch: from the first start of sharing to the end of the
// process.

void HostController::startNetworkWatch() {
  if (networkWatchStarted_) {
    return;
  }
  networkWatchStarted_ = true;
  if (!services_.makeNetworkWatch) {
    return;
  }
  networkWatch_ = services_.makeNetworkWatch();
  // On "zelvo.netwatch": only the path given is read there.
  networkWatch_->onPath = [main = hop()](const NetworkPath& path) {
    if (auto signature = networkSignature(path)) {
      main([signature = *signature](HostController& self) { self.networkChanged(signature); });
    }
  };
  networkWatch_->start();
}

void HostController::networkChanged(const std::string& signature) {
  if (network_.observe(signature)) {
    server_->refreshRelays("network changed");
  }
}

}  // namespace zelvo
