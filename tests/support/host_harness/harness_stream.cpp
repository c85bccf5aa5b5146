/*
 * Builds a running stream from a frame source and an input sink joined by one pipeline. The two
 * factories choose the pair, construct the object and then start feeding, so the start has been
 * reported by the time they return. connect routes a server's sessions to the pipeline, and stop
 * ends the source before it clears the pipeline.
 */
#include "tests/support/host_harness/harness_stream.h"

#include "app/session/capture/screen_source_x11.h"
#include "app/session/encode/frame_encoder_factory.h"
#include "app/session/input/input_sink_xtest.h"
#include "app/session/pipeline_feed.h"
#include "app/session/test_pattern_source.h"
#include "app/session/x11/x11_connection.h"
#include "app/session/x11/x11_monitors.h"

#include <future>

namespace zelvo {
namespace {

DisplayInfo patternDisplay() {
  DisplayInfo info;
  info.id = 1;
  info.name = "Test pattern";
  info.bounds = Rect{0, 0, HarnessStream::patternWidth, HarnessStream::patternHeight};
  info.pixelWidth = static_cast<std::int64_t>(HarnessStream::patternWidth);
  info.pixelHeight = static_cast<std::int64_t>(HarnessStream::patternHeight);
  return info;
}

}  // namespace

std::unique_ptr<HarnessStream> HarnessStream::pattern() {
  auto source = std::make_shared<TestPatternSource>(patternDisplay(), PixelSize{patternWidth, patternHeight});
  // One object is passed as both source and sink, so input reaches the object that draws the
  // frames.
  auto stream = std::make_unique<HarnessStream>(source, source);
  stream->startFeeding();
  return stream;
}

std::unique_ptr<HarnessStream> HarnessStream::screen(std::string& error) {
  auto connection = X11Connection::open({});
  // Each step runs only if the one before gave a result, so a failure anywhere ends in an empty
  // monitor and the single check below.
  auto monitors = connection ? queryMonitors(*connection) : std::nullopt;
  auto mainID = monitors ? mainDisplayId(*monitors) : std::nullopt;
  auto monitor = mainID ? findMonitor(*monitors, *mainID) : std::nullopt;
  if (!monitor) {
    error = "no X display with a monitor in $DISPLAY";
    return nullptr;
  }
  const DisplayInfo display = displayInfo(*monitor);
  // The connection is needed only for the lookup; the sink and the source are made from the
  // display's description.
  connection.reset();
  std::shared_ptr<InputSink> sink = XTestEventSink::create(display.bounds);
  auto stream = std::make_unique<HarnessStream>(std::make_shared<ScreenSource>(display), std::move(sink));
  // On failure the returning unique_ptr path destroys the stream, so stop also runs for a source
  // that did not start.
  if (const auto result = stream->startFeeding(); !result.ok()) {
    error = "capture did not start: " + result.reason;
    return nullptr;
  }
  return stream;
}

HarnessStream::HarnessStream(std::shared_ptr<FrameSource> source, std::shared_ptr<InputSink> sink)
    : source_(std::move(source)), sink_(std::move(sink)) {
  StreamPipeline::Options options;
  options.makeEncoder = makeFrameEncoder;
  pipeline_ = StreamPipeline::create(std::move(options));
  pipeline_->setAllowInput(true);
}

HarnessStream::~HarnessStream() { stop(); }

StartResult HarnessStream::startFeeding() {
  // The callback refers to this local promise, so the function must not return before the callback
  // has run; get() blocks until then.
  std::promise<StartResult> started;
  PipelineFeed::start(pipeline_, source_, sink_,
                      [&started](StartResult result) { started.set_value(std::move(result)); });
  return started.get_future().get();
}

void HarnessStream::connect(HostServer& server, SessionBridge::Hooks hooks) {
  SessionBridge::connect(server, pipeline_, std::move(hooks));
}

void HarnessStream::stop() {
  source_->stop();
  pipeline_->configure(nullptr, nullptr, std::nullopt);
  pipeline_->currentStats();
}

}  // namespace zelvo
