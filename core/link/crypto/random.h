#pragma once

#include "core/protocol/bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zelvo {

// Fills the buffer from the system's secure random source; throws
// CryptoError when the source fails (never returns weak bytes).
void fillRandom(std::span<std::uint8_t> out);

// `count` secure random bytes.
Bytes randomBytes(std::size_t count);

template <std::size_t N>
std::array<std::uint8_t, N> randomArray() {
  std::array<std::uint8_t, N> out;
  fillRandom(out);
  return out;
}

}  // namespace zelvo
