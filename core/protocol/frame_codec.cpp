/*
 * Builds length-prefixed records: encode gets the header from lengthPrefix, then appends the
 * payload.
 */
#include "core/protocol/frame_codec.h"

#include <limits>
#include <stdexcept>

namespace zelvo::FrameCodec {

std::array<std::uint8_t, 4> lengthPrefix(std::uint64_t payloadSize) {
  if (payloadSize > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("payload too large to frame");
  }
  // Each cast keeps the low 8 bits of the shifted size, so 258 becomes 00 00 01 02.
  return {static_cast<std::uint8_t>(payloadSize >> 24), static_cast<std::uint8_t>(payloadSize >> 16),
          static_cast<std::uint8_t>(payloadSize >> 8), static_cast<std::uint8_t>(payloadSize)};
}

Bytes encode(std::span<const std::uint8_t> payload) {
  const auto prefix = lengthPrefix(payload.size());
  Bytes record;
  // Reserving the full size first lets both copies share one allocation.
  record.reserve(payload.size() + prefix.size());
  record.assign(prefix.begin(), prefix.end());
  record.insert(record.end(), payload.begin(), payload.end());
  return record;
}

}  // namespace zelvo::FrameCodec
