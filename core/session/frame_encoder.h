#pragma once

#include "core/protocol/vocabulary.h"
#include "core/session/media_types.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zelvo {

// An encoder's output for one picture.
struct EncodedFrame {
  struct Config {
    int width = 0;
    int height = 0;
    std::vector<std::vector<std::uint8_t>> parameterSets;
    friend bool operator==(const Config&, const Config&) = default;
  };

  std::vector<std::uint8_t> data;
  bool isKeyframe = false;
  std::uint64_t ptsMicros = 0;
  // Present only when the receiver must (re)configure its decoder first.
  std::optional<Config> config;

  friend bool operator==(const EncodedFrame&, const EncodedFrame&) = default;
};

// Compresses pictures at the size it was made for; a picture of another size
// (a display captured larger, a crop) is scaled to it. `completion` is called
// exactly once per encode, with nothing when there is nothing to send for that
// picture; each implementation says on which thread.
class FrameEncoder {
public:
  using Completion = std::function<void(std::optional<EncodedFrame>)>;

  virtual ~FrameEncoder() = default;
  virtual VideoCodec codec() const = 0;
  virtual void encode(PixelBufferRef picture, MediaTime pts, bool forceKeyframe, Completion completion) = 0;
  // Releases the encoder; outstanding and later encodes complete with nothing.
  virtual void invalidate() = 0;
};

}  // namespace zelvo
