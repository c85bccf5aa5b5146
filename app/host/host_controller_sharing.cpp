// Sharing: start and stop, capture of the selected display, the display
// list and its selection, invitations, keeping the display awake, quit and
// relaunch.
#include "app/host/host_controller.h"

#include "app/host/display/display_selection.h"
#include "app/host/pairing/invitation_routes.h"
#include "app/host/pairing/qr_image.h"
#include "app/session/pipeline_feed.h"
#include "core/protocol/diag.h"
#include "core/protocol/zelvo_protocol.h"

#include <QCoreApplication>

#include <algorithm>
#include <system_error>
#include <utility>

namespace zelvo {
namespace {

constexpr const char* captureFailedReason =
    "Screen capture failed on the computer. Check that the X server lets Zelvo Dudazurer read the screen.";
constexpr std::chrono::milliseconds closePollInterval{50};

}  // namespace

void HostController::start() {
  if (!onMainThread("start")) {
    return;
  }
  // Also while starting: a second start would start a second listener and a
  // second start task.
  if (state() == SharingState::sharing || state() == SharingState::starting) {
    return;
  }
  startNetworkWatch();
  publishState(SharingState::starting);
  try {
    server_->start(ZelvoProtocol::defaultPort, true);
  } catch (const std::system_error& error) {
    publishState(SharingState::error, "Couldn't start: " + error.code().message());
    return;
  }
  if (remoteAccess()) {
    server_->startRelay();
  }
  // Screen Recording has no prompt here: the X server either lets this
  // program read the screen or not (captureUnavailableReason says so).
  const auto generation = ++startGeneration_;
  hop()([generation](HostController& self) { self.finishStart(generation); });
}

void HostController::finishStart(std::uint64_t generation) {
  // A stop (or a newer start) since then has the last word.
  if (generation != startGeneration_) {
    return;
  }
  refreshDisplays();
  if (generation != startGeneration_) {
    return;
  }
  startCapture();
  publishState(SharingState::sharing);
  updatePowerAssertion();
}

void HostController::startCapture() {
  if (source_) {
    source_->stop();
    source_.reset();
  }
  const auto& listed = displays();
  const auto found = std::find_if(listed.begin(), listed.end(),
                                  [id = selectedDisplayID()](const DisplayInfo& d) { return d.id == id; });
  if (found == listed.end()) {
    pipeline_->configure(nullptr, nullptr, captureUnavailableReason().value_or(StreamPipeline::defaultNoSourceReason));
    return;
  }
  const DisplayInfo display = *found;
  // The stop handler learns its own source once it exists, so that a stop
  // of a source already replaced is ignored.
  auto made = std::make_shared<std::weak_ptr<FrameSource>>();
  auto source = services_.captures->makeSource(display, [main = hop(), made, id = display.id](const CaptureStop& stop) {
    main([made, id, stop](HostController& self) { self.captureStopped(id, made->lock(), stop); });
  });
  if (!source) {
    Diag::log("capture start failed: no capture source for display " + std::to_string(display.id));
    publishLastEvent("Capture failed: no capture source for this display");
    pipeline_->configure(nullptr, nullptr, std::string(captureFailedReason));
    return;
  }
  *made = source;
  source_ = source;
  sourceDisplayID_ = display.id;
  auto sink = services_.captures->makeInputSink(display);
  std::weak_ptr<FrameSource> weakSource = source;
  sourceStarted_ = false;
  PipelineFeed::start(pipeline_, source, std::move(sink), [main = hop(), weakSource](StartResult result) {
    main([weakSource, result = std::move(result)](HostController& self) {
      auto started = weakSource.lock();
      if (!started || started != self.source_) {
        return;
      }
      if (!result.ok()) {
        Diag::log("capture start failed: " + result.reason);
        self.publishLastEvent("Capture failed: " + result.reason);
        self.pipeline_->configure(nullptr, nullptr, std::string(captureFailedReason));
        self.source_->stop();
        self.source_.reset();
      }
      self.sourceStarted_ = true;
      self.resumeAudioIfPending();
      self.displayRequests_->settled();
    });
  });
  applyInputPolicy();
}

void HostController::restartCapture() {
  startCapture();
  sendDisplays();
  resumeAudioAfterCaptureStart();
  // No source may be starting (none could be made).
  displayRequests_->settled();
}

bool HostController::captureStarting() const { return captureRestartPosted_ || (source_ && !sourceStarted_); }

void HostController::resumeAudioAfterCaptureStart() {
  if (!audioWanted_) {
    return;
  }
  // A source that is still starting has no sound to give yet.
  if (source_ && !sourceStarted_) {
    audioResumePending_ = true;
    return;
  }
  setAudio(true);
}

void HostController::resumeAudioIfPending() {
  if (!audioResumePending_) {
    return;
  }
  audioResumePending_ = false;
  if (audioWanted_) {
    setAudio(true);
  }
}

void HostController::captureStopped(std::uint32_t displayID, const std::shared_ptr<FrameSource>& stopped,
                                    CaptureStop ended) {
  if (!stopped || stopped != source_) {
    return;
  }
  Diag::log("capture stopped: " + ended.message);
  switch (ended.cause) {
    case CaptureStopCause::monitorRemoved: {
      // The display went away: share another one; the session goes on.
      std::vector<std::uint32_t> online;
      for (const auto& display : services_.displays->displays().value_or(std::vector<DisplayInfo>{})) {
        online.push_back(display.id);
      }
      selectDisplay(DisplaySelection::replacementFor(displayID, services_.displays->mainDisplayID(), online));
      return;
    }
    case CaptureStopCause::connectionLost:
      // The display is still there but can no longer be read.
      stop(CloseReason::permissionRevoked);
      return;
    case CaptureStopCause::startFailed:
      publishLastEvent("Capture failed: " + ended.message);
      pipeline_->configure(nullptr, nullptr, std::string(captureFailedReason));
      source_.reset();
      displayRequests_->settled();
      return;
  }
}

void HostController::stopSharing() {
  if (!onMainThread("stopSharing")) {
    return;
  }
  stop(CloseReason::hostStopped);
}

void HostController::stop(CloseReason reason) {
  if (!onMainThread("stop")) {
    return;
  }
  ++startGeneration_;
  cancelDisconnectTimer();
  if (phoneDisplayControl_) {
    phoneDisplayControl_->sharingStopped();
  }
  publishPhoneDisplayActive(false);
  server_->stop(reason);
  // The server declines a pending pairing as it stops: the sheet goes now.
  if (const auto pending = approvals_.pending()) {
    approvalWithdrawn(pending->deviceFingerprint, "sharing stopped");
  }
  pipeline_->configure(nullptr, nullptr, std::nullopt);
  if (source_) {
    source_->stop();
    source_.reset();
  }
  audioResumePending_ = false;
  displayRequests_->settled();
  invitations_->cancel();
  publishInvitation(std::nullopt);
  publishInvitationQR(QImage());
  publishActiveDeviceName(std::nullopt);
  publishState(SharingState::idle);
  updatePowerAssertion();
}

void HostController::updatePowerAssertion() {
  auto& inhibitor = *services_.powerInhibitor;
  if (state() == SharingState::sharing && keepAwake()) {
    if (!inhibitor.held()) {
      inhibitor.acquire(powerReason);
    }
  } else if (inhibitor.held()) {
    inhibitor.release();
  }
  // While sharing, a sleep waits until the client has been told.
  if (auto& delay = services_.sleepDelay) {
    if (state() == SharingState::sharing && !goingToSleep_) {
      delay->hold();
    } else if (!sleepWaitsForClose_) {
      delay->release();
    }
  }
}

void HostController::afterLinksClosed(std::function<void()> then) {
  // Polled on the main scheduler: the server's links close on its queue,
  // and the client should have its close before the process goes.
  auto deadline = std::make_shared<std::chrono::milliseconds>(parts_.closeWait);
  auto check = std::make_shared<std::function<void()>>();
  *check = [this, deadline, then = std::move(then), weakCheck = std::weak_ptr(check)] {
    if (!hasActiveLink() || *deadline <= std::chrono::milliseconds::zero()) {
      then();
      return;
    }
    *deadline -= closePollInterval;
    if (auto next = weakCheck.lock()) {
      services_.scheduler->postAfter(closePollInterval, hop().guarded([next](HostController&) { (*next)(); }));
    }
  };
  hop()([check](HostController&) { (*check)(); });
}

bool HostController::beginQuit() {
  if (clientWork_->closed()) {
    return false;
  }
  // Hours of a burst's backlog may wait there; none of it matters now.
  clientWork_->close();
  return true;
}

void HostController::quit() {
  if (!onMainThread("quit")) {
    return;
  }
  beginQuit();
  stop(CloseReason::hostStopped);
  afterLinksClosed([this] {
    if (parts_.quitApplication) {
      parts_.quitApplication();
    } else {
      QCoreApplication::quit();
    }
  });
}

void HostController::relaunch() {
  if (!onMainThread("relaunch")) {
    return;
  }
  beginQuit();
  stop(CloseReason::hostStopped);
  afterLinksClosed([this] {
    services_.relauncher->relaunch();
    if (parts_.quitApplication) {
      parts_.quitApplication();
    } else {
      QCoreApplication::quit();
    }
  });
}

std::optional<std::string> HostController::captureUnavailableReason() const {
  if (!screenPermission()) {
    return "Start Zelvo Dudazurer in an X11 session on your computer to see its screen: a Wayland-only session has no "
           "capture.";
  }
  if (needsRelaunch()) {
    return "Restart Zelvo Dudazurer on your computer to reconnect to the X server.";
  }
  if (displays().empty()) {
    return "Zelvo Dudazurer can't find a display to share.";
  }
  return std::nullopt;
}

// The display list and its selection.

void HostController::refreshDisplays() {
  if (!onMainThread("refreshDisplays")) {
    return;
  }
  refreshPermissions();
  publishNeedsRelaunch(false);
  std::vector<DisplayInfo> listed;
  if (screenPermission()) {
    auto queried = services_.displays->displays();
    if (!queried) {
      // The X server can be read but not asked for its monitors: a restart
      // connects afresh.
      publishNeedsRelaunch(true);
    }
    listed = std::move(queried).value_or(std::vector<DisplayInfo>{});
    const auto phone = phoneDisplay_ ? phoneDisplay_->display() : std::nullopt;
    for (auto& display : listed) {
      if (phone && *phone == display.id) {
        display.isPhoneDisplay = true;
      }
    }
  }
  publishDisplays(listed);
  if (auto replacement = DisplaySelection::repair(listed, selectedDisplayID(), services_.displays->mainDisplayID())) {
    if (state() == SharingState::sharing && source_) {
      stop(CloseReason::displayRemoved);
    }
    publishSelectedDisplayID(*replacement);
  }
  // Capture comes back (after a failed start, or once a display is there).
  const bool captureBack = state() == SharingState::sharing && !source_;
  if (captureBack) {
    startCapture();
  }
  sendDisplays();
  // With the sound the session asked for, as after any capture start.
  if (captureBack && source_) {
    resumeAudioAfterCaptureStart();
  }
}

void HostController::selectDisplay(quint32 displayID) {
  if (!onMainThread("selectDisplay")) {
    return;
  }
  publishSelectedDisplayID(displayID);
  // One restart at a time is posted: it captures the selection of its turn.
  if (state() == SharingState::sharing && !captureRestartPosted_) {
    captureRestartPosted_ = true;
    hop()([](HostController& self) {
      self.captureRestartPosted_ = false;
      // Sharing stopped meanwhile, or the application quits: nothing more
      // is captured then.
      if (self.state() != SharingState::sharing || self.clientWork_->closed()) {
        self.displayRequests_->settled();
        return;
      }
      self.restartCapture();
    });
  }
}

void HostController::remoteSelectDisplay(std::uint32_t displayID) {
  const auto& listed = displays();
  const bool known =
      std::any_of(listed.begin(), listed.end(), [displayID](const DisplayInfo& d) { return d.id == displayID; });
  if (allowRemoteDisplaySwitch() && known && !alreadyShared(displayID)) {
    selectDisplay(displayID);
  }
}

bool HostController::alreadyShared(std::uint32_t displayID) const {
  if (selectedDisplayID() != displayID) {
    return false;
  }
  return state() != SharingState::sharing || captureRestartPosted_ || (source_ && sourceDisplayID_ == displayID);
}

void HostController::sendDisplays() { sendControl(ControlMessage::Displays{displays(), selectedDisplayID()}); }

// Invitations.

void HostController::createInvitation() {
  if (!onMainThread("createInvitation")) {
    return;
  }
  // A start already under way is not started again.
  if (state() != SharingState::sharing && state() != SharingState::starting) {
    start();
  }
  const auto routes = InvitationRoutes::make(hostName(), services_.localAddresses->ipv4(), server_->port());
  auto invitation = invitations_->issue(hostName(), server_->fingerprint(), routes);
  QImage picture = makeQrImage(invitation.url());
  publishInvitation(std::move(invitation));
  publishInvitationQR(std::move(picture));
}

void HostController::approvalEnded() {
  // Answered or not, the pairing used the invitation up; one made since
  // ("New code") is still good and stays.
  const auto used = std::exchange(approvalInvitationID_, std::nullopt);
  if (used && invitation() && invitation()->id == *used) {
    publishInvitation(std::nullopt);
    publishInvitationQR(QImage());
  }
}

void HostController::cancelInvitation() {
  if (!onMainThread("cancelInvitation")) {
    return;
  }
  invitations_->cancel();
  publishInvitation(std::nullopt);
  publishInvitationQR(QImage());
}

}  // namespace zelvo
