#pragma once

#include "core/session/media_types.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace zelvo {

struct AACCodec;

// Decodes the link's raw AAC-LC packets (48 kHz, stereo) with FFmpeg's native
// decoder, configured with ZelvoAudio's AudioSpecificConfig, into PCM in
// ZelvoAudio::pcmFormat. Packets come from the peer: a bad one gives nothing.
// Use from one thread at a time.
class AACDecoder {
public:
  // Nothing, with the reason logged, when FFmpeg cannot make the decoder.
  static std::unique_ptr<AACDecoder> create();

  explicit AACDecoder(std::unique_ptr<AACCodec> codec);
  ~AACDecoder();
  AACDecoder(const AACDecoder&) = delete;
  AACDecoder& operator=(const AACDecoder&) = delete;

  // The PCM of one packet, or nothing when it does not decode or yields no
  // frames. An empty packet gives nothing and leaves the decoder as it was
  // (it is not taken as the end of the stream).
  std::optional<PcmBuffer> decode(std::span<const std::uint8_t> packet);

private:
  std::unique_ptr<AACCodec> codec_;
};

}  // namespace zelvo
