/*
 * Converts a normalized region into a pixel rectangle by scaling its edges, rounding them outward
 * and clamping them to the captured size.
 */
#include "app/session/capture/capture_geometry.h"

#include <algorithm>
#include <cmath>

namespace zelvo {

std::optional<PixelRect> cropRect(const std::optional<Rect>& region, double boundsWidth, double boundsHeight, int width,
                                  int height) {
  if (!region) {
    return std::nullopt;
  }
  // For example, x 0.1 and width 0.25 on a display 1366 wide give edges 136.6 and 478.1, rounded
  // to 136 and 479: 343 pixels wide.
  const double left = std::floor(region->x * boundsWidth);
  const double top = std::floor(region->y * boundsHeight);
  const double right = std::ceil((region->x + region->width) * boundsWidth);
  const double bottom = std::ceil((region->y + region->height) * boundsHeight);
  // NaN would pass through std::clamp unchanged, and converting it to int is undefined.
  if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom)) {
    return std::nullopt;
  }
  // Clamped as doubles first, so that no out-of-range value is converted.
  const int x0 = static_cast<int>(std::clamp(left, 0.0, static_cast<double>(width)));
  const int y0 = static_cast<int>(std::clamp(top, 0.0, static_cast<double>(height)));
  const int x1 = static_cast<int>(std::clamp(right, 0.0, static_cast<double>(width)));
  const int y1 = static_cast<int>(std::clamp(bottom, 0.0, static_cast<double>(height)));
  if (x1 <= x0 || y1 <= y0) {
    return std::nullopt;
  }
  return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace zelvo
