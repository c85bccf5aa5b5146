#include "app/session/stream_pipeline.h"

#include "core/protocol/diag.h"
#include "core/protocol/zelvo_protocol.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace zelvo {
namespace {

bool sameRegion(const std::optional<Rect>& a, const std::optional<Rect>& b) {
  if (!a || !b) {
    return !a && !b;
  }
  return *a == *b;
}

// Output sizes as the encoder takes them: truncated toward zero, never
// negative or beyond what an int holds.
int pixelCount(double side) {
  if (!(side > 0)) {
    return 0;
  }
  return side >= static_cast<double>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                      : static_cast<int>(side);
}

}  // namespace

// One encode request's completion, taken exactly once: by the encoder's
// completion or, when the encoder is dropped without completing, by the
// pipeline itself.
class StreamPipeline::EncodeTicket {
public:
  bool take() { return !taken_.exchange(true); }

private:
  std::atomic<bool> taken_{false};
};

std::shared_ptr<StreamPipeline> StreamPipeline::create(Options options) {
  return std::make_shared<StreamPipeline>(Passkey{}, std::move(options));
}

StreamPipeline::StreamPipeline(Passkey, Options options)
    : makeEncoder_(std::move(options.makeEncoder)),
      main_(std::move(options.main)),
      now_(options.now ? std::move(options.now) : [] { return Clock::now(); }),
      pendingInput_(options.backlog) {
  lastAckTime_ = now_();
}

StreamPipeline::~StreamPipeline() = default;

void StreamPipeline::attach(std::shared_ptr<SessionLink> link, std::function<void()> then) {
  // The session before it ends.
  const std::uint64_t halt = stop_->halt();
  {
    std::lock_guard guard(handedLock_);
    handedLink_ = link;
  }
  queue_.post([self = shared_from_this(), link = std::move(link), then = std::move(then), halt]() mutable {
    self->attachOnQueue(std::move(link));
    self->resumeInjection(halt);
    if (then) {
      then();
    }
  });
}

void StreamPipeline::detach(std::shared_ptr<SessionLink> link, std::function<void()> then) {
  std::uint64_t halt = 0;
  {
    // Calls come in the order the queue takes them, so the link handed
    // last is the one current there when this runs.
    std::lock_guard guard(handedLock_);
    if (!link || link == handedLink_.lock()) {
      halt = stop_->halt();
      handedLink_.reset();
    }
  }
  queue_.post([self = shared_from_this(), link = std::move(link), then = std::move(then), halt] {
    if (!link || link == self->link_) {
      self->dropLink();
    }
    self->resumeInjection(halt);
    if (then) {
      then();
    }
  });
}

void StreamPipeline::receive(WireMessage message, std::shared_ptr<SessionLink> from) {
  // Numbered as they come, so that a hello can tell on the queue whether a
  // newer one of its link waits behind it. One of another version is never
  // passed over: it ends the session.
  std::uint64_t hello = 0;
  if (const auto* control = std::get_if<ControlMessage>(&message)) {
    if (const auto* clientHello = std::get_if<ControlMessage::ClientHello>(control);
        clientHello && clientHello->protocolVersion == ZelvoProtocol::version && from) {
      std::lock_guard guard(handedLock_);
      hello = ++hellosReceived_;
      newestHelloLink_ = from;
    }
  }
  queue_.post([self = shared_from_this(), message = std::move(message), from = std::move(from), hello]() mutable {
    if (!from || from != self->link_) {
      return;
    }
    // Only the newest of a burst sets the stream up.
    if (hello != 0 && self->helloSuperseded(from, hello)) {
      return;
    }
    self->dispatch(std::move(message));
  });
}

bool StreamPipeline::helloSuperseded(const std::shared_ptr<SessionLink>& from, std::uint64_t serial) const {
  std::lock_guard guard(handedLock_);
  return serial != hellosReceived_ && newestHelloLink_.lock() == from;
}

void StreamPipeline::setFrontPID(std::int32_t pid) {
  queue_.post([self = shared_from_this(), pid] { self->frontPID_ = pid; });
}

void StreamPipeline::configure(std::shared_ptr<FrameSource> source, std::shared_ptr<InputSink> sink,
                               std::optional<std::string> reason) {
  {
    std::lock_guard guard(handedLock_);
    handedSource_ = source;
  }
  // Without a sink (sharing stops, capture fails) control ends here: the
  // input before it is dropped rather than typed on.
  const std::uint64_t halt = sink ? 0 : stop_->halt();
  queue_.post([self = shared_from_this(), source = std::move(source), sink = std::move(sink),
               reason = std::move(reason), halt]() mutable {
    if (halt != 0) {
      self->endControl(Ending::control);
    }
    self->configureOnQueue(std::move(source), std::move(sink), std::move(reason));
    self->resumeInjection(halt);
  });
}

void StreamPipeline::push(PixelBufferRef picture, MediaTime pts, std::optional<std::weak_ptr<FrameSource>> from) {
  queue_.post([self = shared_from_this(), picture = std::move(picture), pts, from = std::move(from)]() mutable {
    self->pushOnQueue(std::move(picture), pts, std::move(from));
  });
}

void StreamPipeline::setAllowInput(bool allowed) {
  const std::uint64_t halt = allowed ? 0 : stop_->halt();
  queue_.post([self = shared_from_this(), allowed, halt] {
    self->gate_.hostAllowsInput = allowed;
    if (!allowed) {
      self->endControl(Ending::control);
    }
    self->sendInputState();
    self->resumeInjection(halt);
  });
}

void StreamPipeline::setInputBlockedReason(std::optional<std::string> reason) {
  const std::uint64_t halt = reason ? stop_->halt() : 0;
  queue_.post([self = shared_from_this(), reason = std::move(reason), halt]() mutable {
    self->blockedReason_ = std::move(reason);
    if (self->blockedReason_) {
      self->endControl(Ending::control);
    }
    self->sendInputState();
    self->resumeInjection(halt);
  });
}

std::shared_ptr<FrameSource> StreamPipeline::currentSource() const {
  std::lock_guard guard(handedLock_);
  return handedSource_;
}

StreamPipeline::Stats StreamPipeline::currentStats() {
  return queue_.sync([this] { return stats_; });
}

void StreamPipeline::attachOnQueue(std::shared_ptr<SessionLink> link) {
  dropLink();
  link_ = std::move(link);
  stats_ = Stats{};
  videoBytes_ = 0;
  started_ = false;
  gate_.restart(revision_ + pendingConfigures_);
}

void StreamPipeline::dropLink() {
  endControl(Ending::session);
  if (encoder_) {
    invalidateEncoder();
    encoder_.reset();
  }
  encoderConfig_.reset();
  configOwed_ = false;
  link_.reset();
  inFlight_ = 0;
  pending_.reset();
  started_ = false;
  compositions_.reset();
  resetRegion();
  askForFrame();
}

void StreamPipeline::resetRegion() {
  if ((wantsRegions_ || captureRegion_ || regionSwitch_) && source_) {
    source_->setRegion(std::nullopt, [](MediaTime) {});
  }
  captureRegion_.reset();
  regionSwitch_.reset();
  sentRegion_.reset();
  wantsRegions_ = false;
  ++regionEpoch_;
}

void StreamPipeline::endControl(Ending ending) {
  // What was admitted and not yet injected is dropped. The live dictations
  // then no longer know what is on the screen, and start afresh with their
  // next transcript.
  if (dropPendingInput(ending)) {
    compositions_.clear();
  }
  releaseSink();
}

void StreamPipeline::releaseSink() {
  // The sink alone knows what it holds down.
  if (sink_) {
    sink_->handle(InputAction::ReleaseAll{});
  }
}

void StreamPipeline::sendInputState() {
  if (!link_) {
    return;
  }
  std::optional<std::string> reason =
      gate_.hostAllowsInput ? blockedReason_ : std::optional<std::string>(viewOnlyReason);
  const bool allowedNow = !reason && gate_.hostAllowsInput && gate_.acknowledgedRevision == gate_.revision;
  send(ControlMessage::InputState{allowedNow, std::move(reason)});
}

void StreamPipeline::configureOnQueue(std::shared_ptr<FrameSource> source, std::shared_ptr<InputSink> sink,
                                      std::optional<std::string> reason) {
  // Input admitted before this goes to the old sink first; from now on none
  // is admitted until the client acknowledges the geometry that follows.
  pendingConfigures_ += 1;
  gate_.advance(revision_ + pendingConfigures_);
  // A picture kept for an older one is of no use now.
  if (awaitedSource_.lock() != source) {
    awaitedFrame_.reset();
  }
  awaitedSource_ = source;
  // The host's own: always admitted.
  (void)inject(PendingConfigure{std::move(source), std::move(sink), std::move(reason)});
}

void StreamPipeline::applyConfigure(PendingConfigure configure) {
  pendingConfigures_ -= 1;
  if (configure.reason) {
    noSourceReason_ = std::move(*configure.reason);
  }
  releaseSink();
  source_ = std::move(configure.source);
  sink_ = std::move(configure.sink);
  frameAsked_ = false;
  if (source_) {
    source_->paceByDemand();
  }
  lastFrame_.reset();
  pending_.reset();
  if (pendingConfigures_ == 0) {
    // The source may have delivered its first picture while this waited,
    // and a still screen brings no second one.
    if (awaitedFrame_ && source_ && awaitedSource_.lock() == source_) {
      lastFrame_ = awaitedFrame_;
      pending_ = std::move(awaitedFrame_);
    }
    awaitedFrame_.reset();
    awaitedSource_.reset();
  }
  // The old source is not asked to undo its crop; the new one starts whole.
  captureRegion_.reset();
  regionSwitch_.reset();
  sentRegion_.reset();
  ++regionEpoch_;
  revision_ += 1;
  gate_.advance(revision_);
  if (started_) {
    configureStream();
  }
  askForFrame();
}

void StreamPipeline::configureStream() {
  if (!link_ || !source_) {
    Diag::log("configureStream: no source \u2014 " + noSourceReason_);
    if (link_) {
      send(ControlMessage::StreamStopped{noSourceReason_});
    }
    return;
  }
  if (encoder_) {
    invalidateEncoder();
  }
  encoderConfig_.reset();
  configOwed_ = false;
  const PixelSize size = source_->outputSize();
  std::shared_ptr<FrameEncoder> made;
  const bool offersHEVC = std::find(codecs_.begin(), codecs_.end(), VideoCodec::hevc) != codecs_.end();
  if (makeEncoder_ && offersHEVC) {
    made = makeEncoder_(VideoCodec::hevc, size, hevcBitRate);
  }
  if (makeEncoder_ && !made) {
    made = makeEncoder_(VideoCodec::jpeg, size, hevcBitRate);
  }
  encoder_ = std::move(made);
  const DisplayInfo info = source_->info();
  if (!encoder_) {
    // Without any encoder the stream cannot run; the client is told rather
    // than left waiting for pictures.
    Diag::log("configureStream: no encoder for size=" + std::to_string(pixelCount(size.width)) + "x" +
              std::to_string(pixelCount(size.height)));
    send(ControlMessage::StreamStopped{"Couldn't start video encoding on the computer."});
    return;
  }
  stats_.codec = encoder_->codec() == VideoCodec::jpeg ? "jpeg" : "hevc";
  Diag::log("configureStream codec=" + stats_.codec + " size=" + std::to_string(pixelCount(size.width)) + "x" +
            std::to_string(pixelCount(size.height)) + " source=" + info.name);
  announceStream();
}

void StreamPipeline::announceStream() {
  setup_ += 1;
  inFlight_ = 0;
  needKeyframe_ = true;
  send(ControlMessage::Geometry{revision_, source_->info()});
  sendInputState();
  if (!pending_ && lastFrame_) {
    pending_ = lastFrame_;
  }
  pump();
}

void StreamPipeline::invalidateEncoder() {
  encoder_->invalidate();
  // An encoder is bound to complete every request, also on invalidation; one
  // that does not must not hold the stream up for good.
  if (outstanding_ && outstanding_->take()) {
    encoding_ = false;
  }
  outstanding_.reset();
}

void StreamPipeline::pushOnQueue(PixelBufferRef picture, MediaTime pts,
                                 std::optional<std::weak_ptr<FrameSource>> from) {
  if (!picture) {
    return;
  }
  std::shared_ptr<FrameSource> origin;
  if (from) {
    origin = from->lock();
    if (!origin) {
      return;
    }
  }
  // While a reconfiguration waits behind input, frames come from the source
  // it brings, which the encoder is not set up for. The newest of that
  // source is kept for it: its first may be the only one a still screen
  // gives.
  if (pendingConfigures_ > 0) {
    if (origin && origin == awaitedSource_.lock()) {
      awaitedFrame_ = Frame{std::move(picture), pts, std::nullopt};
    }
    return;
  }
  // Late, from a source configured before.
  if (origin && origin != source_) {
    return;
  }
  frameAsked_ = false;
  if (pending_) {
    stats_.dropped += 1;
  }
  if (regionSwitch_ && pts >= regionSwitch_->from) {
    captureRegion_ = regionSwitch_->region;
    regionSwitch_.reset();
  }
  pending_ = Frame{std::move(picture), pts, captureRegion_};
  lastFrame_ = pending_;
  pump();
}

void StreamPipeline::pump() {
  encodePending();
  askForFrame();
}

void StreamPipeline::askForFrame() {
  // While a frame is being encoded none is asked for: captured now, it would
  // only age until the encoder is free, and the source captures one then.
  // Waiting for acknowledgements, frames still come, so that a stall is
  // noticed and the newest waits.
  const bool encoderBusy = started_ && link_ && encoder_ && encoding_;
  if (!source_ || frameAsked_ || encoderBusy) {
    return;
  }
  frameAsked_ = true;
  source_->frameWanted();
}

void StreamPipeline::encodePending() {
  if (inFlight_ >= maxInFlight && now_() - lastAckTime_ > ackStallTimeout) {
    inFlight_ = 0;
    needKeyframe_ = true;
  }
  if (!started_ || encoding_ || inFlight_ >= maxInFlight || !link_ || !encoder_ || !pending_) {
    return;
  }
  Frame frame = std::move(*pending_);
  pending_.reset();
  encoding_ = true;
  const bool forceKeyframe = needKeyframe_ || !sameRegion(frame.region, sentRegion_);
  needKeyframe_ = false;

  auto ticket = std::make_shared<EncodeTicket>();
  outstanding_ = ticket;
  EncodeRequest request{link_, revision_, encoder_, frame.region, setup_};
  std::weak_ptr<StreamPipeline> weak = weak_from_this();
  // Kept alive across the call: a synchronous completion may be the last
  // thing the encoder does before the pipeline lets go of it.
  const std::shared_ptr<FrameEncoder> encoder = encoder_;
  encoder->encode(std::move(frame.picture), frame.pts, forceKeyframe,
                  [weak, ticket, request = std::move(request)](std::optional<EncodedFrame> result) mutable {
                    if (!ticket->take()) {
                      return;
                    }
                    if (auto self = weak.lock()) {
                      self->queue_.post([self, result = std::move(result), request = std::move(request)]() mutable {
                        self->didEncode(std::move(result), request);
                      });
                    }
                  });
}

void StreamPipeline::didEncode(std::optional<EncodedFrame> frame, const EncodeRequest& request) {
  encoding_ = false;
  outstanding_.reset();
  const auto link = request.link.lock();
  const auto encoder = request.encoder.lock();
  // An encoder tells its configuration once: one that comes with a result
  // not sent is told with the next keyframe that is.
  if (frame && frame->config && encoder && encoder == encoder_) {
    encoderConfig_ = ControlMessage::CodecConfig{0, encoder->codec(), frame->config->width, frame->config->height,
                                                 frame->config->parameterSets};
    configOwed_ = true;
  }
  const bool current = frame && link && link == link_ && request.revision == revision_ && encoder &&
                       encoder == encoder_ && request.setup == setup_;
  if (current) {
    if (encoderConfig_ && configOwed_ && (frame->config || frame->isKeyframe)) {
      encoderConfig_->revision = request.revision;
      configOwed_ = false;
      send(*encoderConfig_);
    }
    if (!sameRegion(request.region, sentRegion_)) {
      send(ControlMessage::Region{request.region, sequence_ + 1});
      sentRegion_ = request.region;
    }
    sequence_ += 1;
    inFlight_ += 1;
    if (inFlight_ == 1) {
      lastAckTime_ = now_();
    }
    videoBytes_ += frame->data.size();
    link_->send(VideoPacket{sequence_, request.revision, frame->isKeyframe, frame->ptsMicros, std::move(frame->data)});
    stats_.sent += 1;
    if (stats_.sent % statsLogInterval == 0) {
      Diag::log("stats codec=" + stats_.codec + " sent=" + std::to_string(stats_.sent) +
                " dropped=" + std::to_string(stats_.dropped) + " inputs=" + std::to_string(stats_.inputs) +
                " rejected=" + std::to_string(stats_.rejectedInputs) + " video_bytes=" + std::to_string(videoBytes_));
      publishStats();
    }
  }
  pump();
}

void StreamPipeline::publishStats() {
  if (!main_) {
    return;
  }
  main_->post([self = shared_from_this(), snapshot = stats_] {
    if (auto callback = self->onStats) {
      callback(snapshot);
    }
  });
}

void StreamPipeline::scheduleRegionSwitch(std::optional<Rect> region, MediaTime from, std::uint64_t epoch) {
  if (epoch != regionEpoch_) {
    return;
  }
  regionSwitch_ = RegionSwitch{region, from};
}

void StreamPipeline::frameAcknowledged() {
  inFlight_ = std::max(inFlight_ - 1, 0);
  lastAckTime_ = now_();
  pump();
}

void StreamPipeline::keyframeRequested() {
  needKeyframe_ = true;
  if (!pending_ && lastFrame_) {
    pending_ = lastFrame_;
  }
  pump();
}

void StreamPipeline::send(ControlMessage message) {
  if (link_) {
    link_->send(std::move(message));
  }
}

}  // namespace zelvo
