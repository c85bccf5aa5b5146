#include "core/link/backoff.h"

#include <algorithm>
#include <cmath>

namespace zelvo {

std::optional<double> Backoff::next(double jitter) {
  if (attempt_ >= maxAttempts_) {
    return std::nullopt;
  }
  // Past 2^1024 a double is infinite anyway; the cap takes over long before.
  int exponent = static_cast<int>(std::min<std::int64_t>(attempt_, 1100));
  double delay = jitter * std::min(std::ldexp(base_, exponent), cap_);
  ++attempt_;
  return delay;
}

}  // namespace zelvo
