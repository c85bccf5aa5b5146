#pragma once

#include "core/protocol/display_info.h"
#include "core/protocol/rect.h"
#include "core/session/media_types.h"
#include "core/session/start_result.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace zelvo {

// Captures one display as a stream of frames and, on request, its system
// audio. The host controller starts and stops it and switches audio on the
// main thread; the pipeline reads info() and outputSize() and asks it to crop
// on "zelvo.pipeline"; frames arrive on the implementation's capture queue.
// Implementations keep their state safe under those callers.
class FrameSource {
public:
  // One captured frame and its capture time.
  using FrameHandler = std::function<void(PixelBufferRef, MediaTime)>;
  // System audio, 32-bit float planar, 48 kHz stereo.
  using AudioHandler = std::function<void(PcmBuffer)>;
  // Whether system audio is delivered, told (on any thread) only when that
  // changes by itself: false when the sound server went away, true when
  // sound is back.
  using AudioStateHandler = std::function<void(bool delivering)>;
  using StartCompletion = std::function<void(StartResult result)>;
  // The capture time from which delivered frames carry the new crop.
  using RegionCompletion = std::function<void(MediaTime)>;

  FrameSource() = default;
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;
  virtual ~FrameSource() = default;

  // The display being captured.
  virtual DisplayInfo info() const = 0;
  // The size the stream is encoded at, in pixels. Frames come at the size
  // they were captured (the display, or its crop); the encoder fits each
  // to this size.
  virtual PixelSize outputSize() const = 0;

  // Begins capture: each frame goes to `onFrame`. Asynchronous; `completion`
  // is called once, on any thread, when capture runs or has failed.
  virtual void start(FrameHandler onFrame, StartCompletion completion) = 0;
  virtual void stop() = 0;

  // Crops capture to a normalized region of the display (nothing: the whole
  // display). False when this source cannot crop now; otherwise `completion`
  // may later be called, on any thread.
  virtual bool setRegion(std::optional<Rect> region, RegionCompletion completion) = 0;

  // Installs (non-empty) or removes (empty) the audio handler, and with it
  // `onState`. False when this source cannot deliver audio now.
  virtual bool setAudio(AudioHandler handler, AudioStateHandler onState) = 0;
  bool setAudio(AudioHandler handler) { return setAudio(std::move(handler), nullptr); }

  // Pacing by the consumer, for one that takes a frame at a time (the
  // encoder), so that no frame is captured only to wait for it. After
  // paceByDemand() a source captures a frame only when the consumer has
  // called frameWanted() since the frame it delivered last (the first frame
  // needs no call); each delivery uses the wish up. Both are called on any
  // thread and return at once. A source that cannot pace ignores them and
  // delivers frames as it captures them.
  virtual void paceByDemand() {}
  virtual void frameWanted() {}
};

}  // namespace zelvo
