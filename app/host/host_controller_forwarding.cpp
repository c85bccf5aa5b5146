// Sound, clipboard and files of the session, and the disconnect countdown.
#include "app/host/host_controller.h"

#include "app/host/power/disconnect_countdown.h"
#include "app/session/audio/audio_relay.h"
#include "core/protocol/diag.h"
#include "core/session/zelvo_audio.h"

#include <utility>

namespace zelvo {

// Sound.

void HostController::audioListenRequested(bool listen) {
  // The sound already as this session asks for it: it was told so then.
  // What was asked before does not count, only what runs now (a capture
  // that failed since took the sound with it).
  const bool sameSession = static_cast<bool>(sessions_.linkFor(audioSession_));
  const bool asAsked = listen ? audioWanted_ && audioRunning() : !audioWanted_ && !audio_;
  if (sameSession && asAsked) {
    return;
  }
  // What the relay then sends belongs to the session that asked.
  audioSession_ = sessions_.ticket();
  setAudio(listen);
}

void HostController::setAudio(bool listen) {
  audioWanted_ = listen;
  auto source = listen ? pipeline_->currentSource() : nullptr;
  if (!source) {
    if (auto current = pipeline_->currentSource()) {
      current->setAudio(nullptr);
    }
    audio_.reset();
    audioSource_.reset();
    audioDelivering_ = false;
    sendAudioState(false, listen ? std::optional<std::string>(soundUnavailable) : std::nullopt);
    return;
  }
  auto relay = parts_.makeAudioRelay();
  // Packets still on their way when that session ends go nowhere, never to
  // the next device.
  relay->setSend([main = clientHop(), ticket = audioSession_](AudioPacket packet) {
    main([ticket, packet = std::move(packet)](HostController& self) mutable {
      if (auto link = self.sessions_.linkFor(ticket)) {
        link->send(WireMessage(std::move(packet)));
      }
    });
  });
  // A repeated request starts afresh with a new relay.
  audio_ = relay;
  const bool ok = source->setAudio(
      [weak = std::weak_ptr<AudioRelay>(relay)](PcmBuffer buffer) {
        if (auto relay = weak.lock()) {
          relay->relay(std::move(buffer));
        }
      },
      // The sound server went away or came back: told while this relay is
      // still the one listening.
      [main = hop(), weak = std::weak_ptr<AudioRelay>(relay)](bool delivering) {
        main([weak, delivering](HostController& self) {
          if (auto relay = weak.lock(); relay && relay == self.audio_) {
            self.audioDelivering_ = delivering;
            self.sendAudioState(delivering, delivering ? std::nullopt : std::optional<std::string>(soundUnavailable));
          }
        });
      });
  audioSource_ = source;
  audioDelivering_ = ok;
  sendAudioState(ok, ok ? std::nullopt : std::optional<std::string>(soundUnavailable));
}

bool HostController::audioRunning() const {
  const auto listened = audioSource_.lock();
  return audio_ && audioDelivering_ && listened && listened == pipeline_->currentSource();
}

void HostController::sendAudioState(bool active, std::optional<std::string> reason) {
  if (auto link = sessions_.linkFor(audioSession_)) {
    link->send(WireMessage(
        ControlMessage::AudioState{active, ZelvoAudio::sampleRate, ZelvoAudio::channels, std::move(reason)}));
  }
}

void HostController::fileSaved(const std::filesystem::path& saved) {
  publishLastEventPaced("Received " + saved.filename().string() + " in Downloads \u203A Zelvo");
}

void HostController::publishLastEventPaced(std::string text) {
  if (lastEventPeriod_.isPending()) {
    pacedLastEvent_ = std::move(text);
    return;
  }
  publishLastEvent(std::move(text));
  lastEventPeriod_ = services_.scheduler->postAfter(
      lastEventPeriod, hop().guarded([](HostController& self) { self.publishPacedLastEvent(); }));
}

void HostController::publishPacedLastEvent() {
  if (auto text = std::exchange(pacedLastEvent_, std::nullopt)) {
    publishLastEventPaced(std::move(*text));
  }
}

void HostController::publishLastEvent(std::optional<std::string> text) {
  // A newer text overtakes the paced one still waiting.
  pacedLastEvent_.reset();
  HostState::publishLastEvent(std::move(text));
}

// The disconnect countdown.

void HostController::disconnectActionChosen(DisconnectAction action) {
  std::optional<DisconnectPolicy::Action> approved;
  if (action == DisconnectAction::sleepDisplay && allowDisconnectActions()) {
    approved = DisconnectPolicy::Action::lock;
  }
  disconnectPolicy_.begin(sessionUUID_, approved);
}

bool HostController::localUserActive() {
  return DisconnectCountdown::localUserActive(services_.idleClock->sinceLastLocalInput(), parts_.steadyNow(),
                                              services_.captures->lastInjection()->read());
}

void HostController::scheduleDisconnectAction(const std::optional<LinkError>& error) {
  const auto reason = DisconnectCountdown::endReasonFor(error);
  if (disconnectPolicy_.end(sessionUUID_, reason, parts_.bootNow(), localUserActive())) {
    turnDisplayOffAfterDisconnect();
    return;
  }
  if (auto pending = disconnectPolicy_.pending()) {
    publishDisconnectCountdown(parts_.wallNow().addSecs(DisconnectPolicy::disconnectGrace.count()));
    armCountdownCheck(*pending);
  }
}

void HostController::armCountdownCheck(DisconnectPolicy::Pending pending) {
  const auto wait = DisconnectCountdown::nextCheck(pending.deadline, parts_.bootNow());
  if (!wait) {
    runDisconnectCountdown(pending);
    return;
  }
  // Rounded up, so that the check never comes before the deadline it waits
  // for.
  const auto delay = std::chrono::ceil<std::chrono::milliseconds>(*wait);
  disconnectTimer_ = services_.scheduler->postAfter(
      delay, hop().guarded([pending](HostController& self) { self.armCountdownCheck(pending); }));
}

void HostController::runDisconnectCountdown(DisconnectPolicy::Pending pending) {
  disconnectTimer_ = ScheduledWork();
  publishDisconnectCountdown(std::nullopt);
  if (disconnectPolicy_.expire(pending, parts_.bootNow(), localUserActive())) {
    turnDisplayOffAfterDisconnect();
  }
}

void HostController::cancelDisconnectTimer() {
  if (!onMainThread("cancelDisconnectTimer")) {
    return;
  }
  disconnectTimer_.cancel();
  disconnectTimer_ = ScheduledWork();
  publishDisconnectCountdown(std::nullopt);
  disconnectPolicy_.cancel();
}

void HostController::turnDisplayOffAfterDisconnect() {
  if (!allowDisconnectActions() || state() == SharingState::idle) {
    return;
  }
  const auto slept = services_.displaySleeper->sleepNow();
  if (!slept.asleep) {
    // Nothing went dark: say so, rather than claim it did.
    Diag::log("display not turned off after the disconnect: " + slept.reason);
    publishLastEvent("Couldn't turn the display off after the iPhone disconnected: " + slept.reason);
    return;
  }
  publishLastEvent("Display turned off after the iPhone disconnected");
  // The first sleep's time counts: any input since then woke the display.
  if (!displaySleptAt_) {
    displaySleptAt_ = parts_.steadyNow();
  }
  wakeWatch_.cancel();
  wakeWatch_ = services_.scheduler->postAfter(wakePollInterval,
                                              hop().guarded([](HostController& self) { self.checkDisplayWoke(); }));
}

void HostController::checkDisplayWoke() {
  if (!displaySleptAt_) {
    return;
  }
  const auto idle = services_.idleClock->sinceLastLocalInput();
  if (idle && parts_.steadyNow() - *idle > *displaySleptAt_) {
    displayWoke();
    return;
  }
  wakeWatch_ = services_.scheduler->postAfter(wakePollInterval,
                                              hop().guarded([](HostController& self) { self.checkDisplayWoke(); }));
}

void HostController::displayWoke() {
  if (!displaySleptAt_) {
    return;
  }
  displaySleptAt_.reset();
  wakeWatch_.cancel();
  wakeWatch_ = ScheduledWork();
  services_.displaySleeper->woke();
}

}  // namespace zelvo
