#pragma once

#include "core/session/frame_encoder.h"

#include <mutex>
#include <vector>

namespace zelvo {

// An encoder whose requests are completed by hand. By default invalidate()
// completes every outstanding request with nothing, as real encoders must;
// setCompletesOnInvalidate(false) makes one that never completes them.
class FakeFrameEncoder final : public FrameEncoder {
public:
  struct Request {
    PixelBufferRef picture;
    MediaTime pts{};
    bool forceKeyframe = false;
  };

  explicit FakeFrameEncoder(VideoCodec codec) : codec_(codec) {}

  VideoCodec codec() const override { return codec_; }

  void encode(PixelBufferRef picture, MediaTime pts, bool forceKeyframe, Completion completion) override {
    std::unique_lock guard(lock_);
    requests_.push_back(Request{std::move(picture), pts, forceKeyframe});
    if (invalidated_) {
      guard.unlock();
      completion(std::nullopt);
      return;
    }
    completions_.push_back(std::move(completion));
  }

  void invalidate() override {
    std::vector<Completion> outstanding;
    {
      std::lock_guard guard(lock_);
      invalidated_ = true;
      ++invalidations_;
      if (completesOnInvalidate_) {
        for (auto& completion : completions_) {
          if (completion) {
            outstanding.push_back(std::exchange(completion, nullptr));
          }
        }
      }
    }
    for (auto& completion : outstanding) {
      completion(std::nullopt);
    }
  }

  // Completes request `index`; false when it was completed already.
  bool complete(std::size_t index, std::optional<EncodedFrame> frame) {
    Completion completion;
    {
      std::lock_guard guard(lock_);
      if (index >= completions_.size() || !completions_[index]) {
        return false;
      }
      completion = std::exchange(completions_[index], nullptr);
    }
    completion(std::move(frame));
    return true;
  }

  void setCompletesOnInvalidate(bool value) {
    std::lock_guard guard(lock_);
    completesOnInvalidate_ = value;
  }

  std::vector<Request> requests() const {
    std::lock_guard guard(lock_);
    return requests_;
  }
  std::size_t requestCount() const {
    std::lock_guard guard(lock_);
    return requests_.size();
  }
  int invalidations() const {
    std::lock_guard guard(lock_);
    return invalidations_;
  }

private:
  const VideoCodec codec_;
  mutable std::mutex lock_;
  std::vector<Request> requests_;
  std::vector<Completion> completions_;  // empty once completed
  bool invalidated_ = false;
  bool completesOnInvalidate_ = true;
  int invalidations_ = 0;
};

}  // namespace zelvo
