#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zelvo {

using HmacSha256Tag = std::array<std::uint8_t, 32>;

// HMAC-SHA256 (RFC 2104) of a message under a key of any length.
HmacSha256Tag hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

}  // namespace zelvo
