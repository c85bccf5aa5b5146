#pragma once

#include "app/host/capture/capture_factory.h"

#include <string>

namespace zelvo {

// Sources and sinks on the X server: a ScreenSource (MIT-SHM capture of the
// display's RandR monitor, or of the whole screen where the server has no
// RandR 1.5) and an XTEST input sink bounded to the display.
// Main thread; the sources report their end on their capture queue.
class CaptureFactoryX11 final : public CaptureFactory {
public:
  explicit CaptureFactoryX11(std::string xDisplay = {}) : xDisplay_(std::move(xDisplay)) {}

  std::shared_ptr<FrameSource> makeSource(const DisplayInfo& display, StopHandler onStopped) override;
  std::shared_ptr<InputSink> makeInputSink(const DisplayInfo& display) override;

private:
  const std::string xDisplay_;
};

}  // namespace zelvo
