#pragma once

#include "core/protocol/bytes.h"

#include <cstdint>

namespace zelvo {

// One encoded audio packet as it travels in a wire message of kind 4.
// A plain value; used on whichever queue builds or receives it.
struct AudioPacket {
  std::uint64_t sequence = 0;
  std::uint64_t ptsMicros = 0;  // presentation time in microseconds
  Bytes data;

  friend bool operator==(const AudioPacket&, const AudioPacket&) = default;
};

}  // namespace zelvo
