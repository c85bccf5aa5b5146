#pragma once

#include "core/session/media_types.h"

#include <cstddef>
#include <cstdint>
#include <memory>

struct SwsContext;

namespace zelvo {

// Scales BGRX pictures of any size to one output size (swscale, fast
// bilinear, in slices on a few threads) into buffers of its own pool. A
// picture of the output size is copied unchanged. Confined to one thread.
class FrameScaler {
public:
  FrameScaler(int width, int height);
  ~FrameScaler();
  FrameScaler(const FrameScaler&) = delete;
  FrameScaler& operator=(const FrameScaler&) = delete;

  // Nothing when swscale refuses the sizes.
  std::shared_ptr<PixelBuffer> scale(const std::uint8_t* bgrx, std::size_t stride, int width, int height);

private:
  // A context for pictures of width x height; false when swscale refuses.
  bool prepare(int width, int height);

  struct FreeContext {
    void operator()(SwsContext* context) const;
  };
  PixelBufferPool pool_;
  std::unique_ptr<SwsContext, FreeContext> context_;
  int sourceWidth_ = 0;
  int sourceHeight_ = 0;
};

}  // namespace zelvo
