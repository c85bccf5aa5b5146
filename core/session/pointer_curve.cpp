#include "core/session/pointer_curve.h"

#include <algorithm>
#include <cmath>

namespace zelvo::PointerCurve {

double scaled(double delta, double velocity, double sensitivity) {
  if (!std::isfinite(delta) || !std::isfinite(velocity)) {
    return 0;
  }
  const double d = (std::abs(velocity) - 150) / 600;
  const double gain = d >= 0 ? 1 + std::min(d, 2.5) : 1;
  return sensitivity * (delta * gain) * 1.4;
}

}  // namespace zelvo::PointerCurve
