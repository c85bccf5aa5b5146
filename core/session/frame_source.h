#pragma once

#include "core/protocol/display_info.h"
#include "core/protocol/rect.h"
#include "core/session/media_types.h"
#include "core/session/start_result.h"

#include <functional>
#include <optional>
#include <string>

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

  // Installs (non-empty) or removes (empty) the audio handler. False when
  // this source cannot deliver audio now.
  virtual bool setAudio(AudioHandler handler) = 0;
};

}  // namespace zelvo
