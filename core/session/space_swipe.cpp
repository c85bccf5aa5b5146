#include "core/session/space_swipe.h"

#include <cmath>

namespace zelvo {
namespace {

bool finite(const Point& point) { return std::isfinite(point.x) && std::isfinite(point.y); }

}  // namespace

void SpaceSwipe::begin(const Point& at) {
  if (!finite(at)) {
    cancel();
    return;
  }
  origin_ = at;
  lastPoint_ = at;
}

void SpaceSwipe::update(const Point& at) {
  if (!isTracking()) {
    return;
  }
  if (!finite(at)) {
    cancel();
    return;
  }
  lastPoint_ = at;
}

void SpaceSwipe::cancel() {
  origin_.reset();
  lastPoint_.reset();
}

std::optional<SpaceSwipeGesture> SpaceSwipe::finish() {
  std::optional<SpaceSwipeGesture> gesture;
  if (origin_ && lastPoint_) {
    gesture = classify(lastPoint_->x - origin_->x, lastPoint_->y - origin_->y);
  }
  cancel();
  return gesture;
}

std::optional<SpaceSwipeGesture> SpaceSwipe::classify(double dx, double dy) {
  if (!std::isfinite(dx) || !std::isfinite(dy)) {
    return std::nullopt;
  }
  const double across = std::abs(dx);
  const double along = std::abs(dy);
  if (across >= minimumDistance && across >= axisDominance * along) {
    // The content follows the finger: swiping left brings in the Space on the right.
    return SpaceSwipeGesture::space(dx < 0 ? SpaceDirection::right : SpaceDirection::left);
  }
  if (along >= minimumDistance && along >= axisDominance * across) {
    return dy < 0 ? SpaceSwipeGesture::missionControl() : SpaceSwipeGesture::appExpose();
  }
  return std::nullopt;
}

}  // namespace zelvo
