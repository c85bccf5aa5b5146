#include "core/session/zoom_region.h"

#include <algorithm>
#include <cmath>

namespace zelvo::ZoomRegion {
namespace {

// Into 0...upper; not-a-number becomes 0.
double clampOrigin(double value, double upper) {
  if (std::isnan(value) || value < 0) {
    return 0;
  }
  return std::min(value, upper);
}

}  // namespace

std::optional<Rect> request(const Rect& visible, double padding) {
  if (!(visible.width > 0) || !(visible.height > 0)) {
    return std::nullopt;
  }
  const double side = std::min(padding * std::max(visible.width, visible.height), 1.0);
  // A side that is not a positive number (a bad padding) asks for nothing
  // rather than for a region that cannot be sent.
  if (!(side > 0) || side >= 0.85) {
    return std::nullopt;
  }
  const double centreX = visible.x + visible.width / 2;
  const double centreY = visible.y + visible.height / 2;
  return Rect{clampOrigin(centreX - side / 2, 1 - side), clampOrigin(centreY - side / 2, 1 - side), side, side};
}

bool differs(const std::optional<Rect>& first, const std::optional<Rect>& second) {
  if (!first) {
    return second.has_value();
  }
  if (!second) {
    return true;
  }
  const double tolerance = 0.08 * std::min(first->width, second->width);
  return std::abs(first->x - second->x) > tolerance || std::abs(first->y - second->y) > tolerance ||
         std::abs(first->width - second->width) > tolerance;
}

}  // namespace zelvo::ZoomRegion
