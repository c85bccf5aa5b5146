#pragma once

#include <cstdint>
#include <span>

namespace zelvo {

// Equality of two byte strings whose time does not depend on where they
// differ. Lengths are not secret: different lengths compare unequal at once.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

}  // namespace zelvo
