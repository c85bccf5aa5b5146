#include "app/session/encode/frame_scaler.h"

#include "core/protocol/thread_name_scope.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sched.h>

#include <algorithm>
#include <climits>
#include <thread>

namespace zelvo {

namespace {

// Slices of a picture are scaled side by side on up to this many of the
// CPUs the process may use: a 2560x1440 screen would otherwise add its whole
// scaling time to every frame's latency.
constexpr int maxThreads = 4;

int scalerThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int usable = sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0
                         ? CPU_COUNT(&set)
                         : static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  return std::min(usable, maxThreads);
}

void keepPixels(void*, std::uint8_t*) {}

struct FreeFrame {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

}  // namespace

void FrameScaler::FreeContext::operator()(SwsContext* context) const { sws_freeContext(context); }

FrameScaler::FrameScaler(int width, int height) : pool_(width, height) {}

FrameScaler::~FrameScaler() = default;

bool FrameScaler::prepare(int width, int height) {
  if (context_ && width == sourceWidth_ && height == sourceHeight_) {
    return true;
  }
  // Made again when the source size changes (a crop).
  context_.reset(sws_alloc_context());
  if (!context_) {
    return false;
  }
  SwsContext* context = context_.get();
  av_opt_set_int(context, "srcw", width, 0);
  av_opt_set_int(context, "srch", height, 0);
  av_opt_set_int(context, "src_format", AV_PIX_FMT_BGR0, 0);
  av_opt_set_int(context, "dstw", pool_.width(), 0);
  av_opt_set_int(context, "dsth", pool_.height(), 0);
  av_opt_set_int(context, "dst_format", AV_PIX_FMT_BGR0, 0);
  // Half the work of SWS_BILINEAR for a screen shrunk to at most 1920 wide.
  av_opt_set_int(context, "sws_flags", SWS_FAST_BILINEAR, 0);
  av_opt_set_int(context, "threads", scalerThreads(), 0);
  bool ready = false;
  {
    // Its slice threads start here.
    ThreadNameScope naming("zelvo.scale");
    ready = sws_init_context(context, nullptr, nullptr) >= 0;
  }
  if (!ready) {
    context_.reset();
    return false;
  }
  sourceWidth_ = width;
  sourceHeight_ = height;
  return true;
}

std::shared_ptr<PixelBuffer> FrameScaler::scale(const std::uint8_t* bgrx, std::size_t stride, int width, int height) {
  if (bgrx == nullptr || width <= 0 || height <= 0 || stride > static_cast<std::size_t>(INT_MAX) ||
      stride < static_cast<std::size_t>(width) * 4 || !prepare(width, height)) {
    return nullptr;
  }
  std::shared_ptr<PixelBuffer> buffer = pool_.acquire();
  // Both pictures are lent to swscale as frames whose buffers it does not
  // own (they outlive the call), so that neither is copied on the way.
  std::unique_ptr<AVFrame, FreeFrame> source(av_frame_alloc());
  std::unique_ptr<AVFrame, FreeFrame> target(av_frame_alloc());
  if (!source || !target) {
    return nullptr;
  }
  source->buf[0] = av_buffer_create(const_cast<std::uint8_t*>(bgrx), stride * static_cast<std::size_t>(height),
                                    keepPixels, nullptr, AV_BUFFER_FLAG_READONLY);
  target->buf[0] = av_buffer_create(buffer->data(), buffer->stride() * static_cast<std::size_t>(buffer->height()),
                                    keepPixels, nullptr, 0);
  if (source->buf[0] == nullptr || target->buf[0] == nullptr) {
    return nullptr;
  }
  source->data[0] = source->buf[0]->data;
  source->linesize[0] = static_cast<int>(stride);
  source->format = AV_PIX_FMT_BGR0;
  source->width = width;
  source->height = height;
  target->data[0] = target->buf[0]->data;
  target->linesize[0] = static_cast<int>(buffer->stride());
  target->format = AV_PIX_FMT_BGR0;
  target->width = buffer->width();
  target->height = buffer->height();
  if (sws_scale_frame(context_.get(), target.get(), source.get()) < 0) {
    return nullptr;
  }
  return buffer;
}

}  // namespace zelvo
