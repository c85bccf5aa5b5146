#include "app/session/pipeline_feed.h"

#include <utility>

namespace zelvo {

FrameSource::FrameHandler PipelineFeed::frameHandler(std::weak_ptr<StreamPipeline> pipeline,
                                                     std::weak_ptr<FrameSource> source) {
  return [pipeline = std::move(pipeline), source = std::move(source)](PixelBufferRef picture, MediaTime pts) {
    if (auto strong = pipeline.lock()) {
      strong->push(std::move(picture), pts, source);
    }
  };
}

void PipelineFeed::start(const std::shared_ptr<StreamPipeline>& pipeline, const std::shared_ptr<FrameSource>& source,
                         std::shared_ptr<InputSink> sink, FrameSource::StartCompletion completion) {
  pipeline->configure(source, std::move(sink), std::nullopt);
  source->start(frameHandler(pipeline, source), std::move(completion));
}

}  // namespace zelvo
