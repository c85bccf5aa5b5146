#pragma once

#include "core/session/frame_encoder.h"

#include <memory>
#include <string>

namespace zelvo {

class FrameScaler;

// Every picture on its own as a JPEG (libjpeg-turbo, 4:2:0, quality 60), at
// the encoder's size: a picture of another size is scaled to it first.
// Synchronous: encode() compresses and calls its completion before it
// returns, on the caller's thread (the pipeline's queue); one caller at a time.
// The encoded size goes out once, in `config` of the first picture.
class JPEGEncoder final : public FrameEncoder {
  struct Passkey {
    explicit Passkey() = default;
  };

public:
  // libjpeg-turbo's tjInitCompress, or a stand-in that fails.
  using StartCompressor = void* (*)();

  // The encoder for pictures of the given size, or nothing (with the reason
  // logged) when libjpeg-turbo cannot start a compressor.
  static std::shared_ptr<JPEGEncoder> create(PixelSize size);
  static std::shared_ptr<JPEGEncoder> create(PixelSize size, StartCompressor start);

  struct Compressor;
  JPEGEncoder(Passkey, std::unique_ptr<Compressor> compressor, PixelSize size);
  ~JPEGEncoder() override;
  JPEGEncoder(const JPEGEncoder&) = delete;
  JPEGEncoder& operator=(const JPEGEncoder&) = delete;

  VideoCodec codec() const override { return VideoCodec::jpeg; }
  // Every picture is a keyframe; forceKeyframe changes nothing.
  void encode(PixelBufferRef picture, MediaTime pts, bool forceKeyframe, Completion completion) override;
  // Nothing to release: the encoder keeps working.
  void invalidate() override {}

private:
  std::unique_ptr<Compressor> compressor_;
  std::unique_ptr<FrameScaler> scaler_;  // made for the first picture of another size
  bool sentConfig_ = false;
  const PixelSize size_;
};

}  // namespace zelvo
