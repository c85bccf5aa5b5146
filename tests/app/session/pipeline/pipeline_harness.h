#pragma once

#include "app/session/stream_pipeline.h"
#include "app/session/test_pattern_source.h"
#include "tests/support/fake_frame_encoder.h"
#include "tests/support/fake_frame_source.h"
#include "tests/support/fake_main_scheduler.h"
#include "tests/support/fake_session_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>

namespace zelvo {

// A pipeline wired to fakes: encoders completed by hand, a recording link, a
// clock the test moves, a main thread the test drives, and the test pattern
// source as source and sink.
class PipelineHarness : public testing::Test {
public:
  using Clock = StreamPipeline::Clock;

  explicit PipelineHarness(BacklogLimits backlog = {StreamPipeline::backlogBudget, StreamPipeline::backlogReserve}) {
    StreamPipeline::Options options;
    options.backlog = backlog;
    options.makeEncoder = [this](VideoCodec codec, PixelSize size, std::int64_t bitRate) {
      std::lock_guard guard(encoderLock_);
      requestedCodecs_.push_back(codec);
      requestedSizes_.push_back(size);
      requestedBitRates_.push_back(bitRate);
      if ((codec == VideoCodec::hevc && !hevcAvailable_) || (codec == VideoCodec::jpeg && !jpegAvailable_)) {
        return std::shared_ptr<FrameEncoder>();
      }
      auto encoder = std::make_shared<FakeFrameEncoder>(codec);
      encoder->setCompletesOnInvalidate(encodersCompleteOnInvalidate_);
      encoders_.push_back(encoder);
      return std::shared_ptr<FrameEncoder>(encoder);
    };
    options.main = main_;
    options.now = [this] { return Clock::time_point(std::chrono::nanoseconds(clockNanos_.load())); };
    pipeline = StreamPipeline::create(std::move(options));
    pipeline->onStats = [this](StreamPipeline::Stats stats) {
      std::lock_guard guard(encoderLock_);
      publishedStats_.push_back(stats);
    };
  }

  ~PipelineHarness() override {
    settle();
    // Posted statistics hold the pipeline: run them so that it can go.
    main_->runPending();
    pipeline.reset();
  }

  // Waits until everything handed to the pipeline so far has run.
  StreamPipeline::Stats settle() { return pipeline->currentStats(); }

  // Holds the pipeline's queue until the result is set, so that what is
  // received meanwhile is queued together.
  std::promise<void> holdQueue() {
    std::promise<void> release;
    pipeline->detach(std::make_shared<FakeSessionLink>(), [held = release.get_future().share()] { held.wait(); });
    return release;
  }

  // Lets the queue run until `done` holds (each round lets at least one
  // more slice run).
  void await(const std::function<bool()>& done) {
    for (int round = 0; round < 10'000 && !done(); ++round) {
      settle();
    }
  }

  void advanceClock(std::chrono::nanoseconds by) { clockNanos_ += by.count(); }

  void receive(ControlMessage message, const std::shared_ptr<FakeSessionLink>& from) {
    pipeline->receive(WireMessage(std::move(message)), from);
  }
  void receive(ControlMessage message) { receive(std::move(message), link); }

  void hello(std::vector<VideoCodec> codecs = {VideoCodec::hevc}, std::int64_t version = 1) {
    receive(ControlMessage::ClientHello{version, std::move(codecs), "1.0 (test)"});
  }

  // A source, an attached link and an accepted hello.
  void startStream(std::vector<VideoCodec> codecs = {VideoCodec::hevc}) {
    pipeline->configure(source, source, std::nullopt);
    pipeline->attach(link);
    hello(std::move(codecs));
    settle();
  }

  // Control allowed and the current geometry acknowledged.
  void openInput() {
    pipeline->setAllowInput(true);
    receive(ControlMessage::GeometryAck{currentRevision()});
    settle();
  }

  std::uint64_t currentRevision() {
    settle();
    const auto geometries = link->controlsOf<ControlMessage::Geometry>();
    return geometries.empty() ? 0 : geometries.back().revision;
  }

  static PixelBufferRef picture() { return std::make_shared<PixelBuffer>(8, 8); }

  PixelBufferRef pushFrame(MediaTime pts = MediaTime{0}) {
    PixelBufferRef frame = picture();
    pipeline->push(frame, pts);
    settle();
    return frame;
  }

  static EncodedFrame encoded(std::uint8_t tag, bool keyframe = false,
                              std::optional<EncodedFrame::Config> config = std::nullopt) {
    return EncodedFrame{Bytes{tag}, keyframe, tag * 1000u, std::move(config)};
  }

  std::shared_ptr<FakeFrameEncoder> encoder(std::size_t index = SIZE_MAX) {
    std::lock_guard guard(encoderLock_);
    if (encoders_.empty()) {
      return nullptr;
    }
    return index == SIZE_MAX ? encoders_.back() : encoders_.at(index);
  }
  std::size_t encodersMade() {
    std::lock_guard guard(encoderLock_);
    return encoders_.size();
  }
  std::vector<VideoCodec> requestedCodecs() {
    std::lock_guard guard(encoderLock_);
    return requestedCodecs_;
  }
  std::vector<StreamPipeline::Stats> publishedStats() {
    settle();
    main_->runPending();
    std::lock_guard guard(encoderLock_);
    return publishedStats_;
  }

  // Completes encode `index` of the current encoder and lets the pipeline
  // handle the result.
  void completeEncode(std::size_t index, std::optional<EncodedFrame> frame) {
    ASSERT_TRUE(encoder()->complete(index, std::move(frame)));
    settle();
  }

  void setHEVCAvailable(bool available) {
    std::lock_guard guard(encoderLock_);
    hevcAvailable_ = available;
  }
  void setJPEGAvailable(bool available) {
    std::lock_guard guard(encoderLock_);
    jpegAvailable_ = available;
  }
  void setEncodersCompleteOnInvalidate(bool value) {
    std::lock_guard guard(encoderLock_);
    encodersCompleteOnInvalidate_ = value;
  }

  static DisplayInfo display(std::uint32_t id, std::string name) {
    return DisplayInfo{id, std::move(name), Rect{0, 0, 1280, 800}, 2560, 1600, std::nullopt};
  }

  std::shared_ptr<TestPatternSource> source =
      std::make_shared<TestPatternSource>(display(1, "Test Display"), PixelSize{64, 40});
  std::shared_ptr<FakeSessionLink> link = std::make_shared<FakeSessionLink>();
  std::shared_ptr<StreamPipeline> pipeline;

private:
  std::shared_ptr<FakeMainScheduler> main_ = std::make_shared<FakeMainScheduler>();
  std::atomic<std::int64_t> clockNanos_{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
  std::mutex encoderLock_;
  std::vector<std::shared_ptr<FakeFrameEncoder>> encoders_;
  std::vector<VideoCodec> requestedCodecs_;
  std::vector<PixelSize> requestedSizes_;
  std::vector<std::int64_t> requestedBitRates_;
  std::vector<StreamPipeline::Stats> publishedStats_;
  bool hevcAvailable_ = true;
  bool jpegAvailable_ = true;
  bool encodersCompleteOnInvalidate_ = true;
};

}  // namespace zelvo
