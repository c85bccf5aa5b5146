#pragma once

#include "core/session/media_types.h"

#include <cstdint>

namespace zelvo {

// A presentation time in whole microseconds, truncated; times before zero give 0.
inline std::uint64_t presentationMicros(MediaTime pts) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(pts).count();
  return micros < 0 ? 0 : static_cast<std::uint64_t>(micros);
}

}  // namespace zelvo
