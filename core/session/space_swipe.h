#pragma once

#include "core/protocol/vocabulary.h"
#include "core/session/plane_geometry.h"

#include <optional>

namespace zelvo {

// What a recognized swipe asks for.
struct SpaceSwipeGesture {
  enum class Kind { space, missionControl, appExpose };
  Kind kind = Kind::space;
  SpaceDirection direction = SpaceDirection::left;  // only for `space`

  static SpaceSwipeGesture space(SpaceDirection direction) { return {Kind::space, direction}; }
  static SpaceSwipeGesture missionControl() { return {Kind::missionControl, SpaceDirection::left}; }
  static SpaceSwipeGesture appExpose() { return {Kind::appExpose, SpaceDirection::left}; }

  friend bool operator==(const SpaceSwipeGesture& a, const SpaceSwipeGesture& b) {
    return a.kind == b.kind && (a.kind != Kind::space || a.direction == b.direction);
  }
};

// Tracks one swipe on the client from its start to its end and tells which
// gesture it was. A plain value, used on the client's interface thread.
class SpaceSwipe {
public:
  static constexpr double minimumDistance = 50;
  static constexpr double axisDominance = 1.35;

  bool isTracking() const { return origin_.has_value(); }

  void begin(const Point& at);
  void update(const Point& at);
  void cancel();
  // The gesture of the swipe so far; the tracker is reset either way.
  std::optional<SpaceSwipeGesture> finish();

  static std::optional<SpaceSwipeGesture> classify(double dx, double dy);

  const std::optional<Point>& origin() const { return origin_; }

private:
  std::optional<Point> origin_;
  std::optional<Point> lastPoint_;
};

}  // namespace zelvo
