// The server's and the pipeline's events: pairing approval, session start
// and end, listener and relay states, and the wiring of every callback.
#include "app/host/host_controller.h"

#include "app/session/clipboard/clipboard_bridge.h"
#include "app/session/display/phone_display_randr.h"
#include "core/link/device_name.h"
#include "core/protocol/diag.h"

#include <utility>

namespace zelvo {

void HostController::wireCallbacks() {
  const MainHop main = hop();
  const std::weak_ptr<StreamPipeline> weakPipeline = pipeline_;

  server_->approvePairing = [main](const PairingRequest& request, HostServer::Decision decide) {
    main([request, decide](HostController& self) { self.presentPairingRequest(request, decide); },
         [decide] { decide(false); });
  };
  // Start and end are posted from the pipeline's queue once it has attached
  // or detached the link, so that they keep their order with the pipeline's
  // own callbacks (a disconnect action sent just before the close is seen
  // before the end).
  server_->onSessionStart = [main, weakPipeline](const std::shared_ptr<HostLink>& link) {
    auto device = link->device();
    Diag::log("session start " + (device ? device->name : std::string("?")) + " from " + link->remoteDescription());
    auto pipeline = weakPipeline.lock();
    if (!pipeline) {
      return;
    }
    std::optional<std::string> name;
    if (device) {
      name = device->name;
    }
    pipeline->attach(link, [main, name] { main([name](HostController& self) { self.sessionStarted(name); }); });
  };
  server_->onSessionEnd = [main, weakPipeline](const std::shared_ptr<HostLink>& link, std::optional<LinkError> error) {
    Diag::log("session end error=" + (error ? error->text() : std::string("none")));
    auto pipeline = weakPipeline.lock();
    if (!pipeline) {
      return;
    }
    pipeline->detach(link, [main, error] { main([error](HostController& self) { self.sessionEnded(error); }); });
  };
  server_->onMessage = [weakPipeline](const std::shared_ptr<HostLink>& link, WireMessage message) {
    if (auto pipeline = weakPipeline.lock()) {
      pipeline->receive(std::move(message), link);
    }
  };
  server_->onRelayState = [main](const RelayAgent::State& state) {
    main([state](HostController& self) { self.publishRelayState(state); });
  };
  server_->onListenerState = [main](const std::string& state) {
    main([state](HostController& self) { self.listenerStateChanged(state); });
  };

  // The pipeline posts its statistics to the main scheduler itself.
  pipeline_->onStats = [main](StreamPipeline::Stats stats) {
    if (main.alive.lock()) {
      main.controller->publishStats(std::move(stats));
    }
  };
  pipeline_->onPhoneDisplay = [main](bool enabled, double aspect) {
    main([enabled, aspect](HostController& self) {
      if (self.phoneDisplayControl_) {
        self.phoneDisplayControl_->setPhoneDisplay(enabled, aspect);
      } else {
        self.sendPhoneDisplayState();  // no virtual display on this system
      }
    });
  };
  pipeline_->onPhoneDisplayExclusive = [main](bool exclusive) {
    main([exclusive](HostController& self) { self.setPhoneDisplayExclusive(exclusive); });
  };
  pipeline_->onActivateApp = [main](std::int32_t pid) {
    main([pid](HostController& self) { self.activateAppRequested(pid); });
  };
  if (clipboard_) {
    clipboard_->send = [main](const ControlMessage& message) {
      if (main.alive.lock()) {
        main.controller->sendControl(message);
      }
    };
  }
  files_->send = [main](ControlMessage message) {
    if (main.alive.lock()) {
      main.controller->sendControl(std::move(message));
    }
  };
  files_->onSaved = [main](const std::filesystem::path& saved) {
    if (main.alive.lock()) {
      main.controller->fileSaved(saved);
    }
  };
  pipeline_->onClipboard = [main](std::optional<std::string> text, std::optional<Bytes> image, bool paste) {
    main([text = std::move(text), image = std::move(image), paste](HostController& self) {
      if (self.clipboard_) {
        self.clipboard_->apply(text, image, paste);
      }
    });
  };
  pipeline_->onClipboardSync = [main](bool enabled) {
    main([enabled](HostController& self) {
      if (self.clipboard_) {
        self.clipboard_->setSyncing(enabled);
      }
    });
  };
  pipeline_->onFileStart = [main](Uuid id, std::string name, std::int64_t size) {
    main([id, name = std::move(name), size](HostController& self) { self.files_->start(id, name, size); });
  };
  pipeline_->onFileChunk = [main](FileChunk chunk) {
    main([chunk = std::move(chunk)](HostController& self) { self.files_->chunk(chunk); });
  };
  pipeline_->onFileCancel = [main](Uuid id) { main([id](HostController& self) { self.files_->cancel(id); }); };
  pipeline_->onPinnedApps = [main](std::vector<std::string> bundleIDs) {
    main([bundleIDs = std::move(bundleIDs)](HostController& self) { self.pinnedAppsChanged(bundleIDs); });
  };
  pipeline_->onOpenApp = [main](std::string bundleID) {
    main([bundleID = std::move(bundleID)](HostController& self) { self.openAppRequested(bundleID); });
  };
  pipeline_->setFrontPID(0);
  pipeline_->onAudioListen = [main](bool listen) { main([listen](HostController& self) { self.setAudio(listen); }); };
  pipeline_->onDisconnectAction = [main](DisconnectAction action) {
    main([action](HostController& self) { self.disconnectActionChosen(action); });
  };
  pipeline_->onRemoteSelectDisplay = [main](std::uint32_t displayID) {
    main([displayID](HostController& self) { self.remoteSelectDisplay(displayID); });
  };
}

// Pairing approval.

void HostController::presentPairingRequest(PairingRequest request, HostServer::Decision decide) {
  const auto now = parts_.steadyNow();
  approvals_.present(request, std::move(decide), now);
  publishPendingApproval(
      std::move(request),
      parts_.wallNow().addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(approvals_.timeout()).count()));
  // The server stops waiting at its deadline; so does the sheet.
  approvalTimer_.cancel();
  const auto deadline = now + approvals_.timeout();
  approvalTimer_ = services_.scheduler->postAfter(
      std::chrono::duration_cast<std::chrono::milliseconds>(approvals_.timeout()),
      hop().guarded([deadline](HostController& self) { self.approvalExpired(deadline); }));
}

void HostController::approvalExpired(ApprovalDesk::Clock::time_point deadline) {
  if (approvals_.expire(deadline)) {
    publishPendingApproval(std::nullopt);
  }
}

void HostController::respondToApproval(const QString& deviceFingerprint, bool allow) {
  if (!onMainThread("respondToApproval")) {
    return;
  }
  if (approvals_.answer(deviceFingerprint.toStdString(), allow) == ApprovalDesk::Outcome::answered) {
    approvalTimer_.cancel();
    publishPendingApproval(std::nullopt);
  }
}

// Session start and end.

bool HostController::hasActiveLink() const { return server_->activeLink() != nullptr; }

void HostController::sessionStarted(std::optional<std::string> deviceName) {
  publishActiveDeviceName(deviceName);
  publishLastEvent((deviceName ? isolatedName(*deviceName) : std::string("Device")) + " connected");
  // The registry keeps its invitation; only the shown copy goes.
  publishInvitation(std::nullopt);
  publishInvitationQR(QImage());
  applyInputPolicy();
  // A client back within the grace period keeps its virtual display.
  if (phoneDisplayControl_) {
    phoneDisplayControl_->sessionStarted();
  }
  cancelDisconnectTimer();
  displayWoke();
  sessionUUID_ = Uuid::random();
  disconnectPolicy_.begin(sessionUUID_, std::nullopt);
  sendDisplays();
  sendPhoneDisplayState();
  sendApps();
}

void HostController::sessionEnded(std::optional<LinkError> error) {
  publishActiveDeviceName(std::nullopt);
  publishLastEvent("Device disconnected");
  if (clipboard_) {
    clipboard_->setSyncing(false);
  }
  files_->cancelAll();
  setAudio(false);
  // Exclusive mode ends now, before any display sleep (reconfiguring the
  // outputs would wake the monitors again); the display itself after the
  // grace.
  if (phoneDisplayControl_) {
    phoneDisplayControl_->sessionEnded();
  }
  scheduleDisconnectAction(error);
  // The close before a sleep has been sent: the sleep may go on.
  if (sleepWaitsForClose_) {
    releaseSleepDelay();
  }
}

void HostController::listenerStateChanged(const std::string& state) {
  if (state.starts_with("failed")) {
    publishState(SharingState::error, "Couldn't start listening: " + state);
  }
  publishPort(server_->port());
}

void HostController::sendControl(ControlMessage message) {
  if (auto link = server_->activeLink()) {
    link->send(WireMessage(std::move(message)));
  }
}

}  // namespace zelvo
