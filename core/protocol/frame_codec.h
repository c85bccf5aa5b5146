#pragma once

#include "core/protocol/bytes.h"

#include <array>
#include <cstdint>
#include <span>

// Records on a byte stream: a 4-byte big-endian length, then that many bytes.
namespace zelvo::FrameCodec {

// The limit of the client's framed connections; the host uses its own.
inline constexpr std::int64_t defaultMaxFrameSize = 8'388'608;

// The 4-byte header of a record with a payload of payloadSize bytes. Throws
// std::length_error when the size does not fit in 32 bits.
std::array<std::uint8_t, 4> lengthPrefix(std::uint64_t payloadSize);

// The record carrying payload. The encoder applies no frame limit; a payload
// of 4 GiB or more cannot be framed and throws std::length_error.
Bytes encode(std::span<const std::uint8_t> payload);

}  // namespace zelvo::FrameCodec
