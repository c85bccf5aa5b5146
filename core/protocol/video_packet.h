#pragma once

#include "core/protocol/bytes.h"

#include <cstdint>

namespace zelvo {

// One encoded video frame as it travels in a wire message of kind 2.
// A plain value; used on whichever queue builds or receives it.
struct VideoPacket {
  std::uint64_t sequence = 0;   // the frame's number in the session's video sequence
  std::uint64_t revision = 0;   // the geometry revision the frame belongs to
  bool isKeyframe = false;      // decodable without earlier frames
  std::uint64_t ptsMicros = 0;  // presentation time in microseconds
  Bytes data;                   // the encoded frame

  friend bool operator==(const VideoPacket&, const VideoPacket&) = default;
};

}  // namespace zelvo
