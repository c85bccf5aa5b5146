#pragma once

#include "app/session/stream_pipeline.h"
#include "core/session/frame_source.h"
#include "core/session/input_sink.h"

#include <memory>

namespace zelvo {

// Connects a capture source to a stream pipeline: the pipeline gets the
// source and the input sink, then the source starts with a frame handler
// that pushes every frame into the pipeline, named as that source's. The
// handler holds both weakly, so frames that arrive after the pipeline or
// the source is gone are dropped.
// Used by the host controller, the test harness and the tests alike.
// Call from the thread that starts and stops the source (the main thread in
// the host); the handler runs on the source's capture queue.
struct PipelineFeed {
  static FrameSource::FrameHandler frameHandler(std::weak_ptr<StreamPipeline> pipeline,
                                                std::weak_ptr<FrameSource> source);

  // configure(source, sink, no reason), then source->start(...) with
  // `completion` (which may be empty).
  static void start(const std::shared_ptr<StreamPipeline>& pipeline, const std::shared_ptr<FrameSource>& source,
                    std::shared_ptr<InputSink> sink, FrameSource::StartCompletion completion = {});
};

}  // namespace zelvo
