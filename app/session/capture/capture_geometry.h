#pragma once

#include "core/protocol/rect.h"

#include <optional>

namespace zelvo {

// A rectangle of whole pixels.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The part of a display to capture for a region normalized to the display.
// The region is scaled by the display's size in points (`boundsWidth` x
// `boundsHeight`) and rounded outward to whole points, then clamped to the
// `width` x `height` pixels being captured (points are pixels here).
// Nothing means the whole display, whatever its size becomes later: so for
// no region, and for one that is not finite or leaves nothing after clamping.
std::optional<PixelRect> cropRect(const std::optional<Rect>& region, double boundsWidth, double boundsHeight, int width,
                                  int height);

}  // namespace zelvo
