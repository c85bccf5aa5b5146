/*
 * Compresses each picture into a standalone JPEG before encode() returns. A picture is checked,
 * scaled if its size differs, compressed into a reused buffer and copied into the frame handed to
 * the completion. Each path through encode() calls the completion once, with nullopt on failure.
 * The handle, buffer, scaler and config flag persist between calls without a lock, so calls must
 * not overlap.
 */
#include "app/session/encode/jpeg_encoder_turbo.h"

#include "app/session/encode/frame_scaler.h"
#include "app/session/encode/presentation_time.h"
#include "core/protocol/diag.h"

#include <turbojpeg.h>

namespace zelvo {

namespace {

constexpr int quality = 60;

struct HandleDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
// Memory from tjAlloc has to go back through tjFree, not delete.
struct JpegBufferDeleter {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

// A compressor handle and its output buffer, reused from picture to picture.
struct JPEGEncoder::Compressor {
  std::unique_ptr<void, HandleDeleter> handle;
  std::unique_ptr<unsigned char, JpegBufferDeleter> buffer;
  // Bytes allocated in buffer; 0 after a failed allocation, so the next picture tries again.
  unsigned long capacity = 0;
};

std::shared_ptr<JPEGEncoder> JPEGEncoder::create(PixelSize size) { return create(size, tjInitCompress); }

std::shared_ptr<JPEGEncoder> JPEGEncoder::create(PixelSize size, StartCompressor start) {
  auto compressor = std::make_unique<Compressor>();
  compressor->handle.reset(start());
  if (!compressor->handle) {
    // Without a handle libjpeg-turbo keeps the reason in its global error text.
    Diag::log("JPEG encoder unavailable at " + std::to_string(static_cast<int>(size.width)) + "x" +
              std::to_string(static_cast<int>(size.height)) + ": " + tjGetErrorStr2(nullptr));
    return nullptr;
  }
  return std::make_shared<JPEGEncoder>(Passkey{}, std::move(compressor), size);
}

JPEGEncoder::JPEGEncoder(Passkey, std::unique_ptr<Compressor> compressor, PixelSize size)
    : compressor_(std::move(compressor)), size_(size) {}

// Defined here because unique_ptr needs the complete Compressor and FrameScaler to delete them.
JPEGEncoder::~JPEGEncoder() = default;

void JPEGEncoder::encode(PixelBufferRef picture, MediaTime pts, bool, Completion completion) {
  if (!picture || picture->width() <= 0 || picture->height() <= 0) {
    completion(std::nullopt);
    return;
  }
  const int width = static_cast<int>(size_.width);
  const int height = static_cast<int>(size_.height);
  if (width > 0 && height > 0 && (picture->width() != width || picture->height() != height)) {
    if (!scaler_) {
      scaler_ = std::make_unique<FrameScaler>(width, height);
    }
    picture = scaler_->scale(picture->data(), picture->stride(), picture->width(), picture->height());
    if (!picture) {
      completion(std::nullopt);
      return;
    }
  }
  Compressor& jpeg = *compressor_;
  // The largest JPEG a picture of this size can give, so the buffer never
  // has to grow while compressing.
  const unsigned long needed = tjBufSize(picture->width(), picture->height(), TJSAMP_420);
  // tjBufSize reports failure as -1, which as an unsigned value would otherwise look like an
  // enormous size.
  if (needed == static_cast<unsigned long>(-1)) {
    completion(std::nullopt);
    return;
  }
  // The buffer only grows; a smaller picture reuses the larger allocation.
  if (needed > jpeg.capacity) {
    jpeg.buffer.reset(tjAlloc(static_cast<int>(needed)));
    jpeg.capacity = jpeg.buffer ? needed : 0;
    if (!jpeg.buffer) {
      completion(std::nullopt);
      return;
    }
  }
  unsigned char* out = jpeg.buffer.get();
  // Goes in as the room available and comes back as the length of the JPEG.
  unsigned long outSize = jpeg.capacity;
  const int status =
      tjCompress2(jpeg.handle.get(), picture->data(), picture->width(), static_cast<int>(picture->stride()),
                  picture->height(), TJPF_BGRX, &out, &outSize, TJSAMP_420, quality, TJFLAG_NOREALLOC);
  if (status != 0 || out != jpeg.buffer.get()) {
    completion(std::nullopt);
    return;
  }

  EncodedFrame frame;
  // Copied, since the next picture overwrites the buffer.
  frame.data.assign(out, out + outSize);
  frame.isKeyframe = true;
  frame.ptsMicros = presentationMicros(pts);
  // Reached only after a successful compression, so if the first picture fails, the config goes
  // out with the first that succeeds.
  if (!sentConfig_) {
    frame.config = EncodedFrame::Config{static_cast<int>(size_.width), static_cast<int>(size_.height), {}};
    sentConfig_ = true;
  }
  completion(std::move(frame));
}

}  // namespace zelvo
