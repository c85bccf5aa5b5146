#pragma once

#include "core/protocol/bytes.h"
#include "core/session/media_types.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace zelvo {

struct AACCodec;

// AAC-LC at 48 kHz, stereo, 128 kbit/s on FFmpeg's native encoder: PCM in
// ZelvoAudio::pcmFormat in, raw AAC packets (no container, no transport
// header) of 1024 frames each out. Keeps state between calls; use it from one
// thread at a time (the audio relay's queue).
class AACEncoder {
public:
  // Nothing, with the reason logged, when FFmpeg cannot make the encoder.
  static std::unique_ptr<AACEncoder> create();

  explicit AACEncoder(std::unique_ptr<AACCodec> codec);
  ~AACEncoder();
  AACEncoder(const AACEncoder&) = delete;
  AACEncoder& operator=(const AACEncoder&) = delete;

  // Every packet that is complete after taking this buffer, in order; often
  // none. Samples short of a whole packet wait for the next call; nothing is
  // ever flushed. A buffer not in the PCM format is ignored.
  std::vector<Bytes> encode(const PcmBuffer& buffer);

private:
  std::unique_ptr<AACCodec> codec_;
  std::array<std::vector<float>, 2> pending_;  // samples not yet in a packet, per channel
  std::int64_t framesIn_ = 0;                  // frames handed to the codec so far
  bool failed_ = false;                        // the codec refused input; it makes no more packets
};

}  // namespace zelvo
