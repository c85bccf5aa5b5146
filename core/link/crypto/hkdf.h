#pragma once

#include "core/protocol/bytes.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace zelvo {

// HKDF with SHA-256 (RFC 5869, extract then expand) into `out`, whose size
// is the output length (at most 255 * 32 bytes).
void hkdfSha256(std::span<const std::uint8_t> inputKey, std::span<const std::uint8_t> salt,
                std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

Bytes hkdfSha256(std::span<const std::uint8_t> inputKey, std::span<const std::uint8_t> salt,
                 std::span<const std::uint8_t> info, std::size_t length);

}  // namespace zelvo
