// The pipeline's handling of what the client sends: control dispatch and
// input admission. Runs on "zelvo.pipeline".
#include "app/session/stream_pipeline.h"

#include "core/protocol/diag.h"
#include "core/protocol/overloaded.h"
#include "core/protocol/zelvo_protocol.h"
#include "core/session/grapheme_text.h"

namespace zelvo {
namespace {

template <typename Callback, typename... Args>
void raise(const Callback& installed, Args&&... args) {
  if (auto callback = installed) {
    callback(std::forward<Args>(args)...);
  }
}

constexpr const char* filesNeedControl = "Allow control on the computer to send files.";
constexpr const char* dictationLostFront = "Dictation stopped because another app came to the front on the computer.";
constexpr const char* dictationCrowdedOut = "Dictation stopped because too many dictations were open at once.";

std::string codecList(const std::vector<VideoCodec>& codecs) {
  std::string text = "[";
  for (std::size_t i = 0; i < codecs.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::string(toString(codecs[i]));
  }
  return text + "]";
}

// The distinct codecs of an offer, whatever their order or repetition.
unsigned offered(const std::vector<VideoCodec>& codecs) {
  unsigned set = 0;
  for (const VideoCodec codec : codecs) {
    const auto bit = static_cast<unsigned>(codec);
    set |= bit < 32 ? 1u << bit : 0u;
  }
  return set;
}

}  // namespace

void StreamPipeline::dispatch(WireMessage message) {
  std::visit(Overloaded{
                 [this](ControlMessage& control) { dispatchControl(std::move(control)); },
                 [this](const FileChunk& chunk) {
                   // The blocked reason does not matter for files.
                   if (gate_.hostAllowsInput) {
                     raise(onFileChunk, chunk);
                   }
                 },
                 [](const VideoPacket&) {},
                 [](const AudioPacket&) {},
             },
             static_cast<WireMessage::variant&>(message));
}

void StreamPipeline::dispatchControl(ControlMessage message) {
  using M = ControlMessage;
  // Requests that act on the desktop or on the source wait their turn
  // behind the input admitted before them.
  // What finds no room there is refused, counted and logged as input is.
  const auto request = [this, &message](const auto&) { (void)inject(PendingRequest{message}); };
  std::visit(Overloaded{
                 [this](const M::ClientHello& hello) { handleHello(hello); },
                 [this](const M::GeometryAck& ack) {
                   gate_.acknowledge(ack.revision);
                   sendInputState();
                 },
                 [this](const M::FrameAck&) { frameAcknowledged(); },
                 [this](const M::RequestKeyframe&) { keyframeRequested(); },
                 [this](const M::Input& input) { handleInput(input); },
                 [this](const M::Text& text) { handleText(text); },
                 [&](const M::SelectDisplay& select) { request(select); },
                 [&](const M::Viewport& viewport) { request(viewport); },
                 [&](const M::PhoneDisplay& display) { request(display); },
                 [&](const M::PhoneDisplayExclusive& exclusive) { request(exclusive); },
                 [&](const M::ActivateApp& activate) { request(activate); },
                 [this](const M::PinnedApps& pinned) { raise(onPinnedApps, pinned.bundleIDs); },
                 [&](const M::OpenApp& open) { request(open); },
                 [this](const M::Space& space) { handleSpace(space); },
                 [&](const M::Clipboard& clipboard) { request(clipboard); },
                 [this](const M::ClipboardSync& sync) { raise(onClipboardSync, sync.enabled); },
                 [this](const M::FileStart& start) { handleFileStart(start); },
                 [this](const M::FileCancel& cancel) { raise(onFileCancel, cancel.id); },
                 [this](const M::AudioListen& listen) { raise(onAudioListen, listen.enabled); },
                 [this](M::Dictation& dictation) { handleDictation(std::move(dictation)); },
                 [this](const M::DisconnectAction& action) { raise(onDisconnectAction, action.action); },
                 [this](const M::Ping& ping) { send(M::Pong{ping.value}); },
                 // What only the host sends, and close (consumed by the link).
                 [](const auto&) {},
             },
             static_cast<control::ControlMessageCases&>(message));
}

void StreamPipeline::handleHello(const ControlMessage::ClientHello& hello) {
  Diag::log("clientHello v=" + std::to_string(hello.protocolVersion) + " codecs=" + codecList(hello.codecs) +
            " app=" + hello.appVersion + " source=" + (source_ ? source_->info().name : std::string("none")));
  if (hello.protocolVersion != ZelvoProtocol::version) {
    // The host ends the session here: control ends now, not once the close
    // has reached a client that may not read it.
    const std::uint64_t halt = stop_->halt();
    link_->close(CloseReason::protocolError);
    dropLink();
    resumeInjection(halt);
    return;
  }
  // The stream set up for the same offer goes on with its encoder: the
  // client is told the geometry again and gets a keyframe, which a new
  // encoder would only have cost the making of.
  const bool unchanged = started_ && link_ && source_ && encoder_ && offered(codecs_) == offered(hello.codecs);
  codecs_ = hello.codecs;
  started_ = true;
  if (!unchanged) {
    configureStream();
    return;
  }
  configOwed_ = true;
  announceStream();
}

void StreamPipeline::handleInput(const ControlMessage::Input& input) {
  // The gate records the sequence first: an event refused afterwards for a
  // blocked reason or a missing sink still uses its number up.
  if (!gate_.accept(input.revision, input.sequence) || blockedReason_ || !sink_) {
    stats_.rejectedInputs += 1;
    return;
  }
  // Counted as refused when there is no room for it.
  (void)inject(input.action);
}

void StreamPipeline::handleText(const ControlMessage::Text& text) {
  if (!admitsText(text.value)) {
    return;
  }
  const std::size_t characters = GraphemeText::count(text.value);
  if (characters > maxTextCharacters) {
    stats_.rejectedInputs += 1;
    return;
  }
  if (inject(PendingText{text.value})) {
    Diag::log("input text chars=" + std::to_string(characters));
  }
}

void StreamPipeline::handleRequest(const ControlMessage& message) {
  using M = ControlMessage;
  std::visit(
      Overloaded{
          [this](const M::SelectDisplay& select) { raise(onRemoteSelectDisplay, select.id); },
          [this](const M::Viewport& viewport) { handleViewport(viewport); },
          [this](const M::PhoneDisplay& display) { raise(onPhoneDisplay, display.enabled, display.aspect); },
          [this](const M::PhoneDisplayExclusive& exclusive) { raise(onPhoneDisplayExclusive, exclusive.exclusive); },
          [this](const M::ActivateApp& activate) {
            if (allowed()) {
              raise(onActivateApp, activate.pid);
            }
          },
          [this](const M::OpenApp& open) {
            if (allowed()) {
              raise(onOpenApp, open.bundleID);
            }
          },
          [this](const M::Clipboard& clipboard) {
            if (allowed()) {
              // Taken in the request's turn: a halt since then, even one
              // already handled, keeps the paste from going down.
              std::optional<InjectionTicket> paste;
              if (clipboard.paste) {
                paste = InjectionTicket::take(stop_);
              }
              raise(onClipboard, clipboard.text, clipboard.image, std::move(paste));
            }
          },
          [](const auto&) {},
      },
      static_cast<const control::ControlMessageCases&>(message));
}

void StreamPipeline::handleViewport(const ControlMessage::Viewport& viewport) {
  if (!encoder_ || encoder_->codec() != VideoCodec::hevc || !source_) {
    return;
  }
  wantsRegions_ = true;
  std::weak_ptr<StreamPipeline> weak = weak_from_this();
  const std::optional<Rect> region = viewport.region;
  const std::uint64_t epoch = regionEpoch_;
  const bool cropping = source_->setRegion(region, [weak, region, epoch](MediaTime from) {
    if (auto self = weak.lock()) {
      self->queue_.post([self, region, from, epoch] { self->scheduleRegionSwitch(region, from, epoch); });
    }
  });
  if (!cropping) {
    Diag::log("source can't crop; staying full frame");
  }
}

void StreamPipeline::handleSpace(const ControlMessage::Space& space) {
  if (!spaceRequests_.insert(space.id)) {
    return;
  }
  if (!allowed() || !sink_) {
    send(ControlMessage::SpaceResult{space.id, false});
    return;
  }
  // After the input before it, and answered once switched; answered at
  // once when there is no room for it.
  if (!inject(PendingSpace{space.id, space.direction})) {
    send(ControlMessage::SpaceResult{space.id, false});
  }
}

void StreamPipeline::handleFileStart(const ControlMessage::FileStart& start) {
  if (!gate_.hostAllowsInput) {
    send(ControlMessage::FileDone{start.id, std::nullopt, std::string(filesNeedControl)});
    return;
  }
  raise(onFileStart, start.id, start.name, start.size);
}

bool StreamPipeline::admitsText(std::string_view text) {
  if (!gate_.isOpen() || blockedReason_ || !sink_) {
    stats_.rejectedInputs += 1;
    return false;
  }
  // Before the text is read through: a flood is refused at the cost of
  // looking at its size.
  if (!backlogFits(text.size())) {
    backlogRefused();
    return false;
  }
  if (text.size() > maxTextBytes || GraphemeText::heaviestCharacter(text) > maxCharacterCodePoints) {
    stats_.rejectedInputs += 1;
    return false;
  }
  return true;
}

void StreamPipeline::handleDictation(ControlMessage::Dictation dictation) {
  if (!admitsText(dictation.text)) {
    return;
  }
  (void)inject(PendingDictation{std::move(dictation)});
}

std::optional<LiveComposition::Edit> StreamPipeline::composeDictation(const ControlMessage::Dictation& dictation) {
  std::optional<Uuid> abandoned;
  LiveCompositions::Entry* entry = compositions_.open(dictation.id, frontPID_, abandoned);
  if (abandoned) {
    send(ControlMessage::DictationStopped{*abandoned, dictationCrowdedOut});
  }
  if (!entry) {
    // Stopped earlier to make room; the client may have sent this before it
    // read the stop.
    send(ControlMessage::DictationStopped{dictation.id, dictationCrowdedOut});
    return std::nullopt;
  }
  if (entry->pid != frontPID_) {
    compositions_.erase(dictation.id);
    send(ControlMessage::DictationStopped{dictation.id, dictationLostFront});
    return std::nullopt;
  }
  LiveComposition& composition = entry->composition;
  std::optional<LiveComposition::Edit> edit = composition.update(dictation.revision, dictation.text, dictation.commit);
  if (composition.finished()) {
    compositions_.erase(dictation.id);
  }
  return edit;
}

}  // namespace zelvo
