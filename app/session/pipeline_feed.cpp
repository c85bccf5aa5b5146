#include "app/session/pipeline_feed.h"

#include <utility>

namespace zelvo {

FrameSource::FrameHandler PipelineFeed::frameHandler(std::weak_ptr<StreamPipeline> pipeline) {
  return [pipeline = std::move(pipeline)](PixelBufferRef picture, MediaTime pts) {
    if (auto strong = pipeline.lock()) {
      strong->push(std::move(picture), pts);
    }
  };
}

void PipelineFeed::start(const std::shared_ptr<StreamPipeline>& pipeline, const std::shared_ptr<FrameSource>& source,
                         std::shared_ptr<InputSink> sink, FrameSource::StartCompletion completion) {
  pipeline->configure(source, std::move(sink), std::nullopt);
  source->start(frameHandler(pipeline), std::move(completion));
}

}  // namespace zelvo
