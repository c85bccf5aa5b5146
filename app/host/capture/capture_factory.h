#pragma once

#include "app/session/input/last_injection_time.h"
#include "core/protocol/display_info.h"
#include "core/session/capture_stop.h"
#include "core/session/frame_source.h"
#include "core/session/input_sink.h"

#include <functional>
#include <memory>

namespace zelvo {

// Makes the capture source and the input sink of one display. Main thread.
class CaptureFactory {
public:
  using StopHandler = std::function<void(const CaptureStop& stop)>;

  CaptureFactory() = default;
  CaptureFactory(const CaptureFactory&) = delete;
  CaptureFactory& operator=(const CaptureFactory&) = delete;
  virtual ~CaptureFactory() = default;

  // A source for `display`, not yet started; nothing when none can be made.
  // `onStopped` is called at most once, on the source's own thread, when
  // capture ends by itself (never after stop()).
  virtual std::shared_ptr<FrameSource> makeSource(const DisplayInfo& display, StopHandler onStopped) = 0;
  // An input sink bounded to `display`; nothing when input cannot be
  // injected here. It stamps lastInjection().
  virtual std::shared_ptr<InputSink> makeInputSink(const DisplayInfo& display) = 0;

  // When the sinks made here last injected an event; shared with each of
  // them, so that it outlives any one sink.
  const std::shared_ptr<LastInjectionTime>& lastInjection() const { return lastInjection_; }

private:
  const std::shared_ptr<LastInjectionTime> lastInjection_ = std::make_shared<LastInjectionTime>();
};

}  // namespace zelvo
