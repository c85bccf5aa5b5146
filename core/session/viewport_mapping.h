#pragma once

#include "core/protocol/rect.h"
#include "core/session/plane_geometry.h"

#include <optional>

// The client's placement of the shared display inside its view: the display
// is fitted keeping its aspect ratio, centred, magnified about the view's
// centre and moved by a pan offset. Pure functions.
namespace zelvo::ViewportMapping {

// Where the display's picture lies in the view; nothing for an empty view or
// display, a zoom outside 1...8 or a pan that is not finite.
std::optional<Rect> contentRect(const Rect& viewport, const Size& displaySize, double zoom, const Point& pan);

// The display point under a touch, in the units of `displaySize`; nothing
// outside the view or on the letterbox beside the picture.
std::optional<Point> target(const Point& touch, const Rect& viewport, const Size& displaySize, double zoom,
                            const Point& pan);

// The pan limited so that the magnified picture still covers the view.
Point clampPan(const Point& pan, const Rect& viewport, const Size& displaySize, double zoom);

}  // namespace zelvo::ViewportMapping
