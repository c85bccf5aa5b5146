/*
 * Streams a drawn test pattern through one pipeline from construction until stop. The source
 * pushes pictures into the pipeline while the session methods pass links and messages on to it,
 * and stop ends the source before it waits on the pipeline.
 */
#include "tests/support/host_harness/pattern_stream.h"

#include "app/session/encode/frame_encoder_factory.h"

namespace zelvo {
namespace {

DisplayInfo patternDisplay() {
  DisplayInfo info;
  info.id = 1;
  info.name = "Test pattern";
  info.bounds = Rect{0, 0, PatternStream::width, PatternStream::height};
  info.pixelWidth = static_cast<std::int64_t>(PatternStream::width);
  info.pixelHeight = static_cast<std::int64_t>(PatternStream::height);
  return info;
}

}  // namespace

PatternStream::PatternStream()
    : source_(std::make_shared<TestPatternSource>(patternDisplay(), PixelSize{width, height})) {
  StreamPipeline::Options options;
  options.makeEncoder = makeFrameEncoder;
  pipeline_ = StreamPipeline::create(std::move(options));
  pipeline_->setAllowInput(true);
  // Configured before the source starts, so the first picture finds the pipeline set up. source_
  // is given twice because it both draws and takes input.
  pipeline_->configure(source_, source_, std::nullopt);
  // The source's callback holds the pipeline weakly, so it does not keep the pipeline alive, and a
  // picture that comes after its end is dropped.
  std::weak_ptr<StreamPipeline> weak = pipeline_;
  source_->start(
      [weak](PixelBufferRef picture, MediaTime pts) {
        if (auto pipeline = weak.lock()) {
          pipeline->push(std::move(picture), pts);
        }
      },
      nullptr);
}

PatternStream::~PatternStream() {
  stop();
}

void PatternStream::sessionStarted(const std::shared_ptr<HostLink>& link) {
  pipeline_->attach(link);
}

void PatternStream::sessionEnded(const std::shared_ptr<HostLink>& link) {
  pipeline_->detach(link);
}

void PatternStream::received(const std::shared_ptr<HostLink>& link, WireMessage message) {
  pipeline_->receive(std::move(message), link);
}

void PatternStream::stop() {
  source_->stop();
  pipeline_->currentStats();
}

}  // namespace zelvo
