/*
 * Scales BGRX pictures of varying size to the fixed size of the pool's buffers with swscale,
 * stretching each axis on its own when the proportions differ.
 */
#include "app/session/capture/frame_scaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <climits>

namespace zelvo {

void FrameScaler::FreeContext::operator()(SwsContext* context) const { sws_freeContext(context); }

FrameScaler::FrameScaler(int width, int height) : pool_(width, height) {}

FrameScaler::~FrameScaler() = default;

std::shared_ptr<PixelBuffer> FrameScaler::scale(const std::uint8_t* bgrx, std::size_t stride, int width,
                                                int height) {
  // swscale takes strides as int, so a larger one must be turned away before the cast below.
  if (width <= 0 || height <= 0 || stride > static_cast<std::size_t>(INT_MAX)) {
    return nullptr;
  }
  // The cached context is reused while the sizes stay the same (a crop
  // changes them).
  SwsContext* context = sws_getCachedContext(context_.release(), width, height, AV_PIX_FMT_BGR0, pool_.width(),
                                             pool_.height(), AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr,
                                             nullptr);
  // sws_getCachedContext either returns the context it was given or frees it and makes another, so
  // ownership is released before the call and taken back here.
  context_.reset(context);
  if (!context_) {
    return nullptr;
  }
  std::shared_ptr<PixelBuffer> buffer = pool_.acquire();
  // BGR0 is a packed format: only the first plane is used.
  const std::uint8_t* const sourcePlanes[4] = {bgrx, nullptr, nullptr, nullptr};
  const int sourceStrides[4] = {static_cast<int>(stride), 0, 0, 0};
  std::uint8_t* const targetPlanes[4] = {buffer->data(), nullptr, nullptr, nullptr};
  const int targetStrides[4] = {static_cast<int>(buffer->stride()), 0, 0, 0};
  // The whole picture goes in as one slice, so the rows written must equal the target's height.
  if (sws_scale(context_.get(), sourcePlanes, sourceStrides, 0, height, targetPlanes, targetStrides) !=
      buffer->height()) {
    return nullptr;
  }
  return buffer;
}

}  // namespace zelvo
