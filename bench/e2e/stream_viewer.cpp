#include "bench/e2e/stream_viewer.h"

#include "bench/e2e/stamp_painter.h"
#include "bench/e2e/time_stamp.h"
#include "core/link/link_error.h"

#include <ctime>

namespace zelvo::bench {

namespace {

double monotonicMillis() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

StreamViewer::StreamViewer(const Route& route, ClientLink::Config config, VideoCodec codec, int screenWidth,
                           int screenHeight)
    : offered_(codec), screenWidth_(screenWidth), screenHeight_(screenHeight), decoder_(codec) {
  queue_->sync([&] {
    link_ = ClientLink::create(route, std::move(config), queue_, LinkSettings{});
    link_->onEstablished = [this](const AuthResult&) {
      link_->send(WireMessage(ControlMessage(ControlMessage::ClientHello{1, {offered_}, "bench"})));
    };
    link_->onMessage = [this](WireMessage message) { arrived(std::move(message)); };
    link_->onClosed = [this](std::optional<LinkError> error) {
      {
        std::lock_guard lock(mutex_);
        closed_ = error ? error->text() : std::string("closed");
      }
      changed_.notify_all();
    };
  });
}

StreamViewer::~StreamViewer() {
  queue_->sync([&] {
    link_->onEstablished = nullptr;
    link_->onMessage = nullptr;
    link_->onClosed = nullptr;
    link_->close(CloseReason::userDisconnected);
    link_.reset();
  });
}

void StreamViewer::start() {
  queue_->sync([&] { link_->start(std::chrono::seconds(20)); });
}

std::optional<VideoCodec> StreamViewer::codec() const {
  std::lock_guard lock(mutex_);
  return codec_;
}

bool StreamViewer::waitForPictures(std::size_t count, std::chrono::milliseconds limit, std::string* failure) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return closed_.has_value() || record_.count() >= count; });
  if (record_.count() >= count) {
    return true;
  }
  if (failure) {
    *failure = closed_ ? "the link closed: " + *closed_
                       : "too few pictures in time (" + std::to_string(record_.count()) + " decoded, " +
                             std::to_string(packets_.load()) + " packets)";
  }
  return false;
}

void StreamViewer::changed() {
  // Taken once, so that a waiter between its check and its wait is not missed.
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

void StreamViewer::arrived(WireMessage message) {
  if (auto* control = std::get_if<ControlMessage>(&message)) {
    if (auto* geometry = std::get_if<ControlMessage::Geometry>(control)) {
      link_->send(WireMessage(ControlMessage(ControlMessage::GeometryAck{geometry->revision})));
    } else if (auto* config = std::get_if<ControlMessage::CodecConfig>(control)) {
      decoder_.setParameterSets(std::move(config->parameterSets));
      std::lock_guard lock(mutex_);
      codec_ = config->codec;
    } else if (auto* stopped = std::get_if<ControlMessage::StreamStopped>(control)) {
      {
        std::lock_guard lock(mutex_);
        closed_ = "stream stopped: " + stopped->reason;
      }
      changed_.notify_all();
    }
    return;
  }
  auto* video = std::get_if<VideoPacket>(&message);
  if (video == nullptr) {
    return;
  }
  // Acknowledged on arrival, as a phone does before it decodes.
  link_->send(WireMessage(ControlMessage(ControlMessage::FrameAck{video->sequence})));
  ++packets_;
  const double captured = static_cast<double>(video->ptsMicros) / 1e3;
  const double arrived = monotonicMillis();
  const auto luma = decoder_.decode(video->data, video->isKeyframe);
  if (!luma) {
    return;
  }
  const double now = monotonicMillis();
  const auto stamp = TimeStamp::read(luma->data, luma->stride, luma->width, luma->height, screenWidth_, screenHeight_);
  record_.add({StampPainter::nowMillis(), stamp, now - captured, arrived - captured, video->data.size()});
  changed();
}

}  // namespace zelvo::bench
