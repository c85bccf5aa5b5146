#include "app/session/capture/screen_source_x11.h"

#include "app/session/audio/audio_capture_pulse.h"
#include "app/session/capture/capture_geometry.h"
#include "app/session/capture/screen_grabber_x11.h"
#include "core/protocol/diag.h"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace zelvo {

PixelSize ScreenSource::fitSize(double width, double height, double maxSide) {
  auto usable = [](double side) { return std::isfinite(side) && side > 0 ? side : 0.0; };
  width = usable(width);
  height = usable(height);
  const double longest = std::max(width, height);
  const double scale = longest > 0 ? std::min(maxSide / longest, 1.0) : 1.0;
  auto side = [scale](double length) {
    // Never above 2^52, so the integer conversion below is exact.
    const double scaled = std::min(std::trunc(length * scale), 4503599627370496.0);
    if (scaled < 3) {
      return 2.0;
    }
    return static_cast<double>(static_cast<std::int64_t>(scaled) & ~std::int64_t{1});
  };
  return PixelSize{side(width), side(height)};
}

// Readiness of the capture connection's socket, which belongs to XCB: it is
// released, never closed, here.
struct ScreenSource::EventWait {
  EventWait(boost::asio::io_context& context, int fd) : descriptor(context, fd) {}
  ~EventWait() { descriptor.release(); }
  boost::asio::posix::stream_descriptor descriptor;
};

ScreenSource::ScreenSource(DisplayInfo info, Options options)
    : info_(std::move(info)),
      outputSize_(fitSize(static_cast<double>(info_.pixelWidth), static_cast<double>(info_.pixelHeight))),
      options_(std::move(options)) {}

ScreenSource::~ScreenSource() {
  timer_.cancel();
  // The X resources and the socket wait belong to the queue's thread.
  if (queue_.isCurrent()) {
    close();
  } else {
    queue_.sync([this] { close(); });
  }
}

void ScreenSource::setOnStopped(StoppedHandler handler) {
  std::lock_guard guard(lock_);
  onStopped_ = std::move(handler);
}

void ScreenSource::start(FrameHandler onFrame, StartCompletion completion) {
  // Installed first, so that it stays even when starting fails.
  onFrame_.store(std::make_shared<const FrameHandler>(std::move(onFrame)));
  queue_.post([weak = weak_from_this(), completion = std::move(completion)]() mutable {
    if (auto self = weak.lock()) {
      self->open(std::move(completion));
    } else if (completion) {
      completion(StartResult::failed("the capture source is gone"));
    }
  });
}

void ScreenSource::open(StartCompletion completion) {
  std::string reason;
  auto grabber = ScreenGrabber::open(options_.xDisplay, info_.id, &reason);
  if (!grabber) {
    if (completion) {
      completion(StartResult::failed(reason));
    }
    return;
  }
  bool stopped = false;
  {
    std::lock_guard guard(lock_);
    // A stop() that came while this start was on its way wins.
    stopped = stopRequested_;
    running_ = !stopped;
  }
  if (stopped) {
    if (completion) {
      completion(StartResult::failed("capture was stopped while starting"));
    }
    return;
  }
  close();
  grabber_ = std::move(grabber);
  events_ = std::make_unique<EventWait>(queue_.context(), grabber_->connection().fileDescriptor());
  loggedGrabError_ = false;
  idle_ = false;
  if (completion) {
    completion(StartResult::started());
  }
  nextTick_ = std::chrono::steady_clock::now();
  tick();
}

void ScreenSource::scheduleTick(bool delivered) {
  const auto now = std::chrono::steady_clock::now();
  if (delivered) {
    lastFrame_ = now;
  }
  idle_ = now - lastFrame_ >= idleAfter;
  const auto interval = idle_ ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(idleInterval)
                              : std::chrono::duration_cast<std::chrono::steady_clock::duration>(frameInterval);
  // Counted from when this tick was due, not from when it ran, so that the
  // timer's lateness does not pile up into a lower rate; after a stall the
  // rate restarts from now rather than catching up.
  nextTick_ = std::max(nextTick_ + interval, now);
  timer_ = queue_.postAfter(nextTick_ - now, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->tick();
    }
  });
  waitForEvents();
}

void ScreenSource::waitForEvents() {
  if (!events_ || waiting_) {
    return;
  }
  waiting_ = true;
  events_->descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                                 [weak = weak_from_this()](const boost::system::error_code& error) {
                                   auto self = weak.lock();
                                   // Aborted: close() dropped the socket and
                                   // already cleared the flag.
                                   if (!self || error == boost::asio::error::operation_aborted) {
                                     return;
                                   }
                                   self->waiting_ = false;
                                   if (!error) {
                                     self->wakeEarly();
                                   }
                                 });
}

void ScreenSource::wakeEarly() {
  // While active the next tick comes soon anyway; for X events the wait is
  // set again after it, so an unread socket does not wake this over and over.
  if (!grabber_ || !idle_) {
    return;
  }
  tickBy(lastTick_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(frameInterval));
}

void ScreenSource::tickBy(std::chrono::steady_clock::time_point due) {
  const auto now = std::chrono::steady_clock::now();
  due = std::max(due, now);
  if (due < nextTick_) {
    timer_.cancel();
    nextTick_ = due;
    timer_ = queue_.postAfter(due - now, [weak = weak_from_this()] {
      if (auto self = weak.lock()) {
        self->tick();
      }
    });
  }
}

void ScreenSource::tick() {
  if (!grabber_) {
    return;
  }
  lastTick_ = std::chrono::steady_clock::now();
  bool delivered = false;
  // Unwanted, a crop waits too: its completion names the frame that shows it.
  const bool mayDeliver = !paced_ || wanted_;
  std::optional<PendingCrop> crop;
  if (mayDeliver) {
    std::lock_guard guard(lock_);
    crop = std::exchange(pendingCrop_, std::nullopt);
  }
  if (crop) {
    const X11Monitor& monitor = grabber_->monitor();
    grabber_->setCrop(cropRect(crop->region, info_.bounds.width, info_.bounds.height, static_cast<int>(monitor.width),
                               static_cast<int>(monitor.height)));
  }
  const ScreenGrabber::Poll poll = grabber_->poll(std::chrono::steady_clock::now());
  if (poll.stopped) {
    halt(*poll.stopped);
    return;
  }
  changed_ = changed_ || poll.changed;
  // A new crop always gets its frame, so that its completion has a time.
  if (mayDeliver && (changed_ || crop)) {
    lastGrab_ = std::chrono::steady_clock::now();
    const MediaTime pts = monotonicNow();
    std::optional<X11Error> error;
    PixelBufferRef buffer = grabber_->grab(&error);
    if (!buffer && grabber_->connection().isBroken()) {
      halt(CaptureStop{CaptureStopCause::connectionLost, "X connection lost"});
      return;
    }
    if (!buffer && !loggedGrabError_) {
      Diag::log("capture grab failed: " + (error ? error->describe() : std::string("unknown error")));
      loggedGrabError_ = true;
    }
    if (buffer) {
      loggedGrabError_ = false;
      delivered = true;
      changed_ = false;
      wanted_ = !paced_;
      if (crop && crop->completion) {
        crop->completion(pts);
      }
      if (auto handler = onFrame_.load(); handler && *handler) {
        (*handler)(std::move(buffer), pts);
      }
    } else if (crop) {
      // Not delivered: the crop's time is that of the next frame that is.
      std::lock_guard guard(lock_);
      if (!pendingCrop_) {
        pendingCrop_ = std::move(crop);
      }
    }
  }
  scheduleTick(delivered);
}

void ScreenSource::halt(const CaptureStop& stop) {
  close();
  StoppedHandler handler;
  std::shared_ptr<AudioCapture> audio;
  {
    std::lock_guard guard(lock_);
    // Ended for good, as after stop(): no crop or audio switch is taken now.
    running_ = false;
    pendingCrop_.reset();
    audio = std::move(audio_);
    // A stop() that came meanwhile was the owner's decision: nothing to report.
    if (!stopRequested_) {
      handler = std::exchange(onStopped_, nullptr);
    }
  }
  // Releasing the capture ends the recording.
  audio.reset();
  Diag::log("capture stopped: " + stop.message);
  if (handler) {
    handler(stop);
  }
}

void ScreenSource::close() {
  timer_.cancel();
  // Cancels a pending wait; its handler then finds no socket.
  events_.reset();
  waiting_ = false;
  grabber_.reset();
}

void ScreenSource::stop() {
  onFrame_.store(nullptr);
  std::shared_ptr<AudioCapture> audio;
  {
    std::lock_guard guard(lock_);
    running_ = false;
    stopRequested_ = true;
    pendingCrop_.reset();
    audio = std::move(audio_);
  }
  // Releasing the capture ends the recording.
  audio.reset();
  queue_.post([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->close();
    }
  });
}

bool ScreenSource::setRegion(std::optional<Rect> region, RegionCompletion completion) {
  std::lock_guard guard(lock_);
  if (!running_) {
    return false;
  }
  // Applied at the start of the next tick (brought forward on a quiet
  // screen); a later request replaces one that has not been applied yet.
  pendingCrop_ = PendingCrop{region, std::move(completion)};
  queue_.post([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->wakeEarly();
    }
  });
  return true;
}

void ScreenSource::paceByDemand() {
  queue_.post([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->paced_ = true;
    }
  });
}

void ScreenSource::frameWanted() {
  queue_.post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || !self->paced_ || self->wanted_) {
      return;
    }
    self->wanted_ = true;
    // Looked at once, now or a frame interval after the last grab: a change
    // seen meanwhile is grabbed then, a still screen costs one poll.
    if (self->grabber_) {
      self->tickBy(self->lastGrab_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(frameInterval));
    }
  });
}

bool ScreenSource::setAudio(AudioHandler handler, AudioStateHandler onState) {
  {
    std::lock_guard guard(lock_);
    if (!running_) {
      return false;
    }
    if (!handler || audio_) {
      if (audio_) {
        audio_->setHandler(std::move(handler), std::move(onState));
      }
      return true;
    }
  }
  // Made outside the lock all the same: the factory is not this class's code.
  std::shared_ptr<AudioCapture> audio =
      options_.makeAudioCapture ? options_.makeAudioCapture() : AudioCapture::create();
  if (!audio) {
    return false;
  }
  std::lock_guard guard(lock_);
  if (!running_) {
    return false;
  }
  if (!audio_) {
    audio_ = std::move(audio);
  }
  audio_->setHandler(std::move(handler), std::move(onState));
  return true;
}

}  // namespace zelvo
