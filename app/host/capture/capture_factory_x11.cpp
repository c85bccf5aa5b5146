#include "app/host/capture/capture_factory_x11.h"

#include "app/session/capture/screen_source_x11.h"
#include "app/session/input/input_sink_xtest.h"

namespace zelvo {

std::shared_ptr<FrameSource> CaptureFactoryX11::makeSource(const DisplayInfo& display, StopHandler onStopped) {
  ScreenSource::Options options;
  options.xDisplay = xDisplay_;
  auto source = std::make_shared<ScreenSource>(display, std::move(options));
  if (onStopped) {
    source->setOnStopped(std::move(onStopped));
  }
  return source;
}

std::shared_ptr<InputSink> CaptureFactoryX11::makeInputSink(const DisplayInfo& display) {
  return XTestEventSink::create(display.bounds, xDisplay_, lastInjection());
}

}  // namespace zelvo
