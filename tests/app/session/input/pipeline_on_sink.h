#pragma once

// The pipeline on the XTEST sink, for the tests that drive them together: a
// fake source and encoder, and a client on a fake link that has said hello
// and acknowledged the first geometry, with input allowed.

#include "app/session/input/input_sink_xtest.h"
#include "app/session/stream_pipeline.h"
#include "tests/support/fake_frame_encoder.h"
#include "tests/support/fake_frame_source.h"
#include "tests/support/fake_session_link.h"
#include "tests/support/x11/x11_event_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

namespace zelvo::testing {

class PipelineOnSinkTest : public ::testing::Test {
public:
  static constexpr Rect display{0, 0, 800, 600};

  // Starts the pipeline on sink_ and source_, attached to link_; returns once
  // the client's hello and geometry acknowledgement have been handled.
  void startPipeline() {
    StreamPipeline::Options options;
    options.makeEncoder = [](VideoCodec codec, PixelSize, std::int64_t) {
      return std::make_shared<FakeFrameEncoder>(codec);
    };
    pipeline_ = StreamPipeline::create(std::move(options));
    pipeline_->configure(source_, sink_, std::nullopt);
    pipeline_->attach(link_);
    receive(ControlMessage::ClientHello{1, {VideoCodec::jpeg}, "test"});
    pipeline_->setAllowInput(true);
    receive(ControlMessage::GeometryAck{1});
    pipeline_->currentStats();
  }

  void receive(ControlMessage message) { pipeline_->receive(WireMessage(std::move(message)), link_); }

  X11EventWindow window_;
  std::shared_ptr<XTestEventSink> sink_;
  std::shared_ptr<FakeFrameSource> source_ = std::make_shared<FakeFrameSource>(
      DisplayInfo{1, "Test Display", display, 800, 600, std::nullopt}, PixelSize{80, 60}, false);
  std::shared_ptr<FakeSessionLink> link_ = std::make_shared<FakeSessionLink>();
  std::shared_ptr<StreamPipeline> pipeline_;
};

}  // namespace zelvo::testing
