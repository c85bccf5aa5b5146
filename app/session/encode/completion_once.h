#pragma once

#include "core/session/frame_encoder.h"

#include <optional>
#include <utility>

namespace zelvo {

// Holds an encode's completion and calls it exactly once: with the result when
// the encode runs, or with nothing when the work is dropped unrun (the encoder
// went away with the request still queued). Used on one thread at a time.
class CompletionOnce {
public:
  explicit CompletionOnce(FrameEncoder::Completion completion) : completion_(std::move(completion)) {}
  CompletionOnce(const CompletionOnce&) = delete;
  CompletionOnce& operator=(const CompletionOnce&) = delete;
  ~CompletionOnce() { (*this)(std::nullopt); }

  void operator()(std::optional<EncodedFrame> frame) {
    if (auto completion = std::exchange(completion_, nullptr)) {
      completion(std::move(frame));
    }
  }

private:
  FrameEncoder::Completion completion_;
};

}  // namespace zelvo
