#pragma once

#include "core/protocol/vocabulary.h"
#include "core/session/frame_encoder.h"
#include "core/session/media_types.h"

#include <cstdint>
#include <memory>

namespace zelvo {

// The encoder of the given codec for pictures of the given size, or nothing
// (with the reason logged) when it cannot be made here. The bit rate applies
// to HEVC only.
std::shared_ptr<FrameEncoder> makeFrameEncoder(VideoCodec codec, PixelSize size, std::int64_t bitRate);

}  // namespace zelvo
