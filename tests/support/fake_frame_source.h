#pragma once

#include "core/session/frame_source.h"

#include <mutex>
#include <vector>

namespace zelvo {

// A capture source that delivers nothing by itself: tests push frames into
// the pipeline directly, and complete crop requests by hand. Any thread.
class FakeFrameSource final : public FrameSource {
public:
  FakeFrameSource(DisplayInfo info, PixelSize size, bool canCrop)
      : info_(std::move(info)), size_(size), canCrop_(canCrop) {}

  DisplayInfo info() const override { return info_; }
  PixelSize outputSize() const override { return size_; }

  void start(FrameHandler onFrame, StartCompletion completion) override {
    {
      std::lock_guard guard(lock_);
      onFrame_ = std::move(onFrame);
      running_ = true;
    }
    if (completion) {
      completion(std::nullopt);
    }
  }
  void stop() override {
    std::lock_guard guard(lock_);
    onFrame_ = nullptr;
    running_ = false;
  }
  bool setRegion(std::optional<Rect> region, RegionCompletion completion) override {
    std::lock_guard guard(lock_);
    regions_.push_back(region);
    regionCompletions_.push_back(std::move(completion));
    return canCrop_;
  }
  bool setAudio(AudioHandler) override { return false; }

  std::vector<std::optional<Rect>> regionRequests() const {
    std::lock_guard guard(lock_);
    return regions_;
  }
  // Tells the requester of crop `index` from when frames show it.
  void completeRegion(std::size_t index, MediaTime from) {
    RegionCompletion completion;
    {
      std::lock_guard guard(lock_);
      completion = regionCompletions_.at(index);
    }
    completion(from);
  }

private:
  const DisplayInfo info_;
  const PixelSize size_;
  const bool canCrop_;
  mutable std::mutex lock_;
  FrameHandler onFrame_;
  bool running_ = false;
  std::vector<std::optional<Rect>> regions_;
  std::vector<RegionCompletion> regionCompletions_;
};

}  // namespace zelvo
