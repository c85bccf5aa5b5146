#include "core/session/viewport_mapping.h"

#include <algorithm>
#include <cmath>

namespace zelvo::ViewportMapping {
namespace {

bool hasArea(double width, double height) { return width > 0 && height > 0; }

bool fittable(const Rect& viewport, const Size& displaySize, double zoom, const Point& pan) {
  return hasArea(viewport.width, viewport.height) && hasArea(displaySize.width, displaySize.height) &&
         std::isfinite(zoom) && zoom >= 1 && zoom <= 8 && std::isfinite(pan.x) && std::isfinite(pan.y);
}

double fitScale(const Rect& viewport, const Size& displaySize) {
  return std::min(viewport.height / displaySize.height, viewport.width / displaySize.width);
}

}  // namespace

std::optional<Rect> contentRect(const Rect& viewport, const Size& displaySize, double zoom, const Point& pan) {
  if (!fittable(viewport, displaySize, zoom, pan)) {
    return std::nullopt;
  }
  const double fit = fitScale(viewport, displaySize);
  const double width = zoom * fit * displaySize.width;
  const double height = zoom * fit * displaySize.height;
  const double centreX = viewport.x + viewport.width / 2;
  const double centreY = viewport.y + viewport.height / 2;
  return Rect{pan.x + centreX - width / 2, pan.y + centreY - height / 2, width, height};
}

std::optional<Point> target(const Point& touch, const Rect& viewport, const Size& displaySize, double zoom,
                            const Point& pan) {
  if (!std::isfinite(touch.x) || !std::isfinite(touch.y)) {
    return std::nullopt;
  }
  const bool inside = touch.x >= viewport.x && touch.x < viewport.x + viewport.width && touch.y >= viewport.y &&
                      touch.y < viewport.y + viewport.height;
  if (!inside) {
    return std::nullopt;
  }
  const auto content = contentRect(viewport, displaySize, zoom, pan);
  if (!content) {
    return std::nullopt;
  }
  const double u = (touch.x - content->x) / content->width;
  const double v = (touch.y - content->y) / content->height;
  if (!(u >= 0 && u < 1 && v >= 0 && v < 1)) {
    return std::nullopt;
  }
  return Point{u * displaySize.width, v * displaySize.height};
}

Point clampPan(const Point& pan, const Rect& viewport, const Size& displaySize, double zoom) {
  if (!hasArea(viewport.width, viewport.height) || !hasArea(displaySize.width, displaySize.height)) {
    return Point{};
  }
  const double fit = fitScale(viewport, displaySize);
  const double limitX = std::max(0.0, (fit * displaySize.width * zoom - viewport.width) / 2);
  const double limitY = std::max(0.0, (fit * displaySize.height * zoom - viewport.height) / 2);
  return Point{std::clamp(pan.x, -limitX, limitX), std::clamp(pan.y, -limitY, limitY)};
}

}  // namespace zelvo::ViewportMapping
