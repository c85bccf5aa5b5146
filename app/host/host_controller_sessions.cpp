// The server's and the pipeline's events: pairing approval, session start
// and end, listener and relay states, and the wiring of every callback.
#include "app/host/host_controller.h"

#include "app/session/clipboard/clipboard_bridge.h"
#include "app/session/session_bridge.h"
#include "core/link/device_name.h"

#include <atomic>
#include <utility>

namespace zelvo {

void HostController::wireCallbacks() {
  const MainHop main = hop();

  server_->approvePairing = [main](const PairingRequest& request, HostServer::Decision decide) {
    main([request, decide](HostController& self) { self.presentPairingRequest(request, decide); },
         [decide] { decide(false); });
  };
  // The server withdraws a request by itself only when its link ends: stop()
  // withdraws the sheet's request before the server does.
  server_->onApprovalWithdrawn = [main](const PairingRequest& request) {
    main([fingerprint = request.deviceFingerprint](HostController& self) {
      self.approvalWithdrawn(fingerprint, "its connection ended");
    });
  };
  wireLatestRequests();
  SessionBridge::Hooks hooks;
  hooks.started = [main](const std::shared_ptr<HostLink>& link) {
    std::optional<std::string> name;
    if (auto device = link->device()) {
      name = device->name;
    }
    main([link, name](HostController& self) { self.sessionStarted(link, name); });
  };
  // On "zelvo.pipeline", after the session's last request: what it left
  // waiting goes with it.
  hooks.ended = [main, display = displayRequests_->inbox(), phone = phoneDisplayRequests_->inbox(),
                 exclusive = exclusiveRequests_->inbox(), audio = audioRequests_->inbox(),
                 pinned = pinnedAppsRequests_->inbox(), apps = appRequests_->inbox()](
                    const std::shared_ptr<HostLink>&, const std::optional<LinkError>& error) {
    display.cut();
    phone.cut();
    exclusive.cut();
    audio.cut();
    pinned.cut();
    apps.cut();
    main([error](HostController& self) { self.sessionEnded(error); });
  };
  SessionBridge::connect(*server_, pipeline_, std::move(hooks));
  server_->onRelayState = [main](const RelayAgent::State& state) {
    main([state](HostController& self) { self.publishRelayState(state); });
  };
  server_->onListenerState = [main](const ListenerState& state) {
    main([state](HostController& self) { self.listenerStateChanged(state); });
  };

  // What a client's messages ask of the main thread ends with the quit.
  wirePipelineCallbacks(clientHop());
  wireForwarding(clientHop());
  pipeline_->setFrontPID(0);
}

// The pipeline's requests, each a hop to the main thread. The pipeline posts
// its statistics to the main scheduler itself.
void HostController::wirePipelineCallbacks(const MainHop& main) {
  auto& p = *pipeline_;
  p.onStats =
      main.guarded([](HostController& self, StreamPipeline::Stats stats) { self.publishStats(std::move(stats)); });
  p.onDisconnectAction = [main](DisconnectAction action) {
    main([action](HostController& self) { self.disconnectActionChosen(action); });
  };
}

// A client can send these at the rate the link takes. Each is worth only its
// newest value: one waits at a time, and the main thread takes the newest
// when it comes to it (after a capture start or a virtual display's
// adoption under way), so that a burst costs no more than its last message.
void HostController::wireLatestRequests() {
  const auto& scheduler = clientWork_;
  displayRequests_ = std::make_unique<LatestRequest<std::uint32_t>>(
      scheduler, [this](std::uint32_t displayID) { remoteSelectDisplay(displayID); },
      [this] { return captureStarting(); });
  phoneDisplayRequests_ = std::make_unique<LatestRequest<InOrder<PhoneDisplayControl::Request>>>(
      scheduler, [this](InOrder<PhoneDisplayControl::Request> asked) { phoneDisplayRequested(asked); },
      [this] { return phoneDisplayControl_ && phoneDisplayControl_->busy(); });
  exclusiveRequests_ = std::make_unique<LatestRequest<InOrder<bool>>>(
      scheduler, [this](InOrder<bool> asked) { setPhoneDisplayExclusive(asked); },
      [this] { return phoneDisplayControl_ && phoneDisplayControl_->busy(); });
  audioRequests_ =
      std::make_unique<LatestRequest<bool>>(scheduler, [this](bool listen) { audioListenRequested(listen); });
  pinnedAppsRequests_ = std::make_unique<LatestRequest<std::vector<std::string>>>(
      scheduler, [this](std::vector<std::string> bundleIDs) { pinnedAppsChanged(std::move(bundleIDs)); });

  auto& p = *pipeline_;
  p.onRemoteSelectDisplay = [inbox = displayRequests_->inbox()](std::uint32_t displayID) { inbox.offer(displayID); };
  // Both virtual display kinds are counted in the order the client sent them.
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  p.onPhoneDisplay = [inbox = phoneDisplayRequests_->inbox(), sent](bool enabled, double aspect) {
    inbox.offer({{enabled, aspect}, ++*sent});
  };
  p.onPhoneDisplayExclusive = [inbox = exclusiveRequests_->inbox(), sent](bool exclusive) {
    inbox.offer({exclusive, ++*sent});
  };
  p.onAudioListen = [inbox = audioRequests_->inbox()](bool listen) { inbox.offer(listen); };
  p.onPinnedApps = [inbox = pinnedAppsRequests_->inbox()](std::vector<std::string> bundleIDs) {
    inbox.offer(std::move(bundleIDs));
  };
  // Raising a window and opening an application both bring one to the
  // front: the newest of either is the one the client wants there.
  appRequests_ = std::make_unique<LatestRequest<AppListControl::Request>>(
      scheduler, [this](AppListControl::Request request) { appRequested(std::move(request)); });
  p.onActivateApp = [inbox = appRequests_->inbox()](std::int32_t pid) { inbox.offer(AppListControl::Activate{pid}); };
  p.onOpenApp = [inbox = appRequests_->inbox()](std::string bundleID) {
    inbox.offer(AppListControl::Open{std::move(bundleID)});
  };
}

// Clipboard and files: the pipeline's requests hop up to the main thread,
// where the bridge and the receiver live, and their answers go down to the
// client from there.
void HostController::wireForwarding(const MainHop& main) {
  auto& p = *pipeline_;
  p.onClipboard = [main](std::optional<std::string> text, std::optional<Bytes> image,
                         std::optional<InjectionTicket> paste) {
    // Moved on, not copied: a picture can be tens of megabytes. The paste
    // goes down only while control has not ended since the request.
    main([text = std::move(text), image = std::move(image), paste = std::move(paste)](HostController& self) mutable {
      if (self.clipboard_) {
        self.clipboard_->apply(text, std::move(image), std::move(paste));
      }
    });
  };
  p.onClipboardSync = [main](bool enabled) {
    main([enabled](HostController& self) {
      if (self.clipboard_) {
        // What the bridge then sends belongs to the session that asked.
        self.clipboardSession_ = self.sessions_.ticket();
        self.clipboard_->setSyncing(enabled);
      }
    });
  };
  // The main thread only hands the file work on, tagged with the session it
  // came from; the receiver's queue does it.
  p.onFileStart = [main](Uuid id, std::string name, std::int64_t size) {
    main([id, name = std::move(name), size](HostController& self) mutable {
      self.files_->start(id, std::move(name), size, self.replyToCurrentSession());
    });
  };
  p.onFileChunk = [main](FileChunk chunk) {
    main([chunk = std::move(chunk)](HostController& self) mutable {
      self.files_->chunk(std::move(chunk), self.replyToCurrentSession());
    });
  };
  p.onFileCancel = [main](Uuid id) { main([id](HostController& self) { self.files_->cancel(id); }); };
  files_->onSaved = [main](const std::filesystem::path& saved) {
    main([saved](HostController& self) { self.fileSaved(saved); });
  };

  // This runs on the main thread already.
  if (clipboard_) {
    clipboard_->send = main.guarded([](HostController& self, ControlMessage message) {
      self.sendClipboard(self.clipboardSession_, std::move(message));
    });
  }
}

void HostController::sendClipboard(SessionLedger::Ticket ticket, ControlMessage message) {
  // Texts too, so that the clipboard's messages keep their order.
  const MainHop main = clientHop();
  clipboardEncoding_->encode(WireMessage(std::move(message)), [main, ticket](WireMessage::EncodedParts parts) {
    main([ticket, parts = std::move(parts)](HostController& self) mutable {
      if (auto link = self.sessions_.linkFor(ticket)) {
        link->sendEncoded(std::move(parts));
      }
    });
  });
}

FileReceiverQueue::Reply HostController::replyToCurrentSession() {
  return [main = clientHop(), ticket = sessions_.ticket()](ControlMessage message) {
    main([ticket, message = std::move(message)](HostController& self) mutable {
      if (auto link = self.sessions_.linkFor(ticket)) {
        link->send(WireMessage(std::move(message)));
      }
    });
  };
}

// Pairing approval.

void HostController::presentPairingRequest(PairingRequest request, HostServer::Decision decide) {
  const auto now = parts_.steadyNow();
  approvals_.present(request, std::move(decide), now);
  approvalInvitationID_ = invitations_->reservedID();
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
  // The server has stopped waiting: the sheet closes, and the status line
  // says so rather than keep an older line.
  const std::string name = pendingApprovalName();
  if (approvals_.expire(deadline)) {
    publishPendingApproval(std::nullopt);
    approvalEnded();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(approvals_.timeout()).count();
    publishLastEvent("Pairing request from " + isolatedName(name) + " lapsed: not answered within " +
                     std::to_string(seconds) + " seconds");
  }
}

void HostController::approvalWithdrawn(const std::string& deviceFingerprint, std::string_view why) {
  // Its link is gone: the sheet closes, as at the deadline, and the status
  // line says why.
  const std::string name = pendingApprovalName();
  if (approvals_.withdraw(deviceFingerprint)) {
    approvalTimer_.cancel();
    publishPendingApproval(std::nullopt);
    approvalEnded();
    publishLastEvent("Pairing request from " + isolatedName(name) + " withdrawn: " + std::string(why));
  }
}

std::string HostController::pendingApprovalName() const {
  return pendingApproval() ? pendingApproval()->deviceName : std::string(kUnnamedDevice);
}

void HostController::respondToApproval(const QString& deviceFingerprint, bool allow) {
  if (!onMainThread("respondToApproval")) {
    return;
  }
  if (approvals_.answer(deviceFingerprint.toStdString(), allow) == ApprovalDesk::Outcome::answered) {
    approvalTimer_.cancel();
    publishPendingApproval(std::nullopt);
    approvalEnded();
  }
}

// Session start and end.

bool HostController::hasActiveLink() const { return server_->activeLink() != nullptr; }

void HostController::sessionStarted(const std::shared_ptr<HostLink>& link, std::optional<std::string> deviceName) {
  sessions_.begin(link);
  publishActiveDeviceName(deviceName);
  // The name as published, cleaned; a session without a device reads
  // "Device connected" too.
  const auto& shown = activeDeviceName();
  publishLastEvent((shown ? isolatedName(*shown) : std::string(kUnnamedDevice)) + " connected");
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
  // What the session started and has not answered yet goes nowhere now.
  sessions_.end();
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

void HostController::listenerStateChanged(const ListenerState& state) {
  if (state.kind == ListenerState::Kind::failed) {
    publishState(SharingState::error, "Couldn't start listening: " + state.text());
  }
  publishPort(server_->port());
}

void HostController::sendControl(ControlMessage message) {
  if (auto link = server_->activeLink()) {
    link->send(WireMessage(std::move(message)));
  }
}

}  // namespace zelvo
