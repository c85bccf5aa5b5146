#pragma once

#include "core/protocol/serial_queue.h"
#include "core/session/capture_stop.h"
#include "core/session/frame_source.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zelvo {

class AudioCapture;
class ScreenGrabber;

// Captures one X monitor (a RandR 1.5 monitor, identified by its name atom,
// `info.id`; on a server without RandR 1.5, the whole root window, by its
// window id) at up to 30 frames a second, only when something on it
// changed: drawing (DAMAGE), the pointer's position or the cursor's shape.
// The pointer has no event to wait for, so it is looked at on every tick;
// after a second without change the ticks slow down, and X events (drawing,
// cursor shape) wake capture at once. The root's rectangle (or a crop of it)
// is read through MIT-SHM and the cursor drawn in from XFIXES; the frame is
// that shared memory itself, at the captured size, and the encoder scales
// it to outputSize() while converting its colours (one pass, no copy).
// System audio comes from the PulseAudio capture, switched through
// setAudio(), which never waits for the sound server: connecting happens on
// the capture's own threads.
// Once capture has ended, whether by stop() or by itself, setRegion() and
// setAudio() refuse and system audio is no longer recorded.
// Paced by demand (paceByDemand()), a change seen while no frame is wanted
// is kept in mind and grabbed as soon as one is, but not sooner than a frame
// interval after the last grab; ticks then only watch for change.
//
// Threads: the X work, the frames and onStopped run on the queue
// "zelvo.capture"; audio on "zelvo.capture.audio". start(), stop() and
// setAudio() come from the main thread, setRegion() from "zelvo.pipeline":
// the running state, the pending crop and the audio capture are guarded by
// one lock; the frame callback is held in an atomic reference, so a frame
// sees the old callback or the new one whole. Make it with std::make_shared
// (its timer holds it weakly). It is not restarted: make a new one instead.
class ScreenSource final : public FrameSource, public std::enable_shared_from_this<ScreenSource> {
public:
  using StoppedHandler = std::function<void(const CaptureStop& stop)>;
  using AudioFactory = std::function<std::shared_ptr<AudioCapture>()>;

  static constexpr std::chrono::nanoseconds frameInterval{33'333'333};
  static constexpr std::chrono::milliseconds idleAfter{1000};
  static constexpr std::chrono::milliseconds idleInterval{100};
  static constexpr double maxOutputSide = 1920;

  struct Options {
    std::string xDisplay;  // empty: $DISPLAY
    // Called when audio is first asked for, on the caller's thread, so it
    // must return at once (connecting may go on afterwards); the default is
    // the PulseAudio capture of the default sink's monitor.
    AudioFactory makeAudioCapture;
  };

  // Each side scaled by min(maxSide / longest side, 1) and truncated; a side
  // below 3 becomes 2, any other is rounded down to an even number.
  static PixelSize fitSize(double width, double height, double maxSide = maxOutputSide);

  explicit ScreenSource(DisplayInfo info, Options options = {});
  ~ScreenSource() override;

  // Called once, on "zelvo.capture", when capture ends by itself, with the
  // cause: the monitor went away, the X connection failed, or capture of the
  // resized monitor could not be set up. Never after stop(): an end the
  // owner asked for is not reported. Install before start().
  void setOnStopped(StoppedHandler handler);

  // FrameSource
  DisplayInfo info() const override { return info_; }
  PixelSize outputSize() const override { return outputSize_; }
  void start(FrameHandler onFrame, StartCompletion completion) override;
  void stop() override;
  bool setRegion(std::optional<Rect> region, RegionCompletion completion) override;
  using FrameSource::setAudio;
  bool setAudio(AudioHandler handler, AudioStateHandler onState) override;
  void paceByDemand() override;
  void frameWanted() override;

private:
  struct PendingCrop {
    std::optional<Rect> region;
    RegionCompletion completion;
  };

  struct EventWait;

  // On queue_.
  void open(StartCompletion completion);
  void scheduleTick(bool delivered);
  void waitForEvents();
  void wakeEarly();
  void tickBy(std::chrono::steady_clock::time_point due);
  void tick();
  void halt(const CaptureStop& stop);
  void close();

  const DisplayInfo info_;
  const PixelSize outputSize_;
  const Options options_;

  std::atomic<std::shared_ptr<const FrameHandler>> onFrame_;

  std::mutex lock_;
  bool running_ = false;        // started and not stopped
  bool stopRequested_ = false;  // stop() came, possibly before start finished
  std::optional<PendingCrop> pendingCrop_;
  std::shared_ptr<AudioCapture> audio_;
  StoppedHandler onStopped_;

  // Confined to queue_ (and released there: the event wait is bound to it).
  std::unique_ptr<ScreenGrabber> grabber_;
  std::unique_ptr<EventWait> events_;
  bool waiting_ = false;
  SerialQueue::DelayedWork timer_;
  std::chrono::steady_clock::time_point lastTick_;
  std::chrono::steady_clock::time_point nextTick_;
  std::chrono::steady_clock::time_point lastFrame_;
  std::chrono::steady_clock::time_point lastGrab_;
  bool paced_ = false;
  bool wanted_ = true;    // paced: a frame may be delivered
  bool changed_ = false;  // paced: a change not grabbed yet
  bool idle_ = false;
  bool loggedGrabError_ = false;

  // Last, so that its thread stops before the state above goes.
  SerialQueue queue_{"zelvo.capture"};
};

}  // namespace zelvo
