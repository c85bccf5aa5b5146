/*
 * Picks the encoder class for a codec and passes on the settings it takes.
 */
#include "app/session/encode/frame_encoder_factory.h"

#include "app/session/encode/hevc_encoder_ffmpeg.h"
#include "app/session/encode/jpeg_encoder_turbo.h"

#include <cmath>

namespace zelvo {

std::shared_ptr<FrameEncoder> makeFrameEncoder(VideoCodec codec, PixelSize size, std::int64_t bitRate) {
  switch (codec) {
    case VideoCodec::hevc:
      // Rounded to the nearest rather than cut off: 1279.6 becomes 1280.
      return HEVCEncoder::create(bitRate, static_cast<int>(std::lround(size.width)),
                                 static_cast<int>(std::lround(size.height)));
    case VideoCodec::jpeg:
      return JPEGEncoder::create(size);
  }
  // Reached only by a value that the switch does not list.
  return nullptr;
}

}  // namespace zelvo
