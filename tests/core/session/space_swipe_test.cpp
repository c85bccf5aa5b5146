/*
 * Checks how a drag becomes a gesture: first the classification of a finished offset, then the
 * tracker that collects points between begin and finish. The tracker yields a gesture once per
 * begin.
 */
#include "core/session/space_swipe.h"

#include <gtest/gtest.h>

#include <limits>

namespace zelvo {
namespace {

using Gesture = SpaceSwipeGesture;

struct ClassifyCase {
  double dx;
  double dy;
  std::optional<Gesture> gesture;
};

TEST(SpaceSwipeTest, ClassifiesDominantLongSwipes) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // The larger offset must be long enough (50 passes, 49 does not) and at least 1.35 times the
  // other: 67.5 / 50 is 1.35, 60 / 50 only 1.2. Moving left, a negative dx, asks for the space on
  // the right.
  const ClassifyCase cases[] = {
      {-60, 10, Gesture::space(SpaceDirection::right)},
      {60, 10, Gesture::space(SpaceDirection::left)},
      {50, 0, Gesture::space(SpaceDirection::left)},
      {67.5, 50, Gesture::space(SpaceDirection::left)},  // exactly 1.35 times
      {60, 50, std::nullopt},                            // not dominant enough
      {40, 0, std::nullopt},                             // too short
      {0, -80, Gesture::missionControl()},
      {0, 80, Gesture::appExpose()},
      {10, 49, std::nullopt},
      {nan, 80, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.dx << ", " << c.dy << ")");
    EXPECT_EQ(SpaceSwipe::classify(c.dx, c.dy), c.gesture);
  }
  EXPECT_NE(Gesture::space(SpaceDirection::left), Gesture::space(SpaceDirection::right));
  EXPECT_NE(Gesture::missionControl(), Gesture::appExpose());
}

TEST(SpaceSwipeTest, TracksFromBeginToFinish) {
  SpaceSwipe swipe;
  EXPECT_EQ(swipe.finish(), std::nullopt);
  swipe.update({500, 500});
  EXPECT_FALSE(swipe.isTracking());

  swipe.begin({300, 200});
  EXPECT_TRUE(swipe.isTracking());
  swipe.update({280, 205});
  // From start to last point the travel is (200 - 300, 210 - 200) = (-100, 10).
  swipe.update({200, 210});
  EXPECT_EQ(swipe.finish(), Gesture::space(SpaceDirection::right));
  EXPECT_FALSE(swipe.isTracking());
  EXPECT_EQ(swipe.finish(), std::nullopt);

  swipe.begin({300, 200});
  // A point that is not finite ends the tracking; it is not skipped.
  swipe.update({std::numeric_limits<double>::infinity(), 200});
  EXPECT_FALSE(swipe.isTracking());
  EXPECT_EQ(swipe.finish(), std::nullopt);

  swipe.begin({std::numeric_limits<double>::quiet_NaN(), 0});
  EXPECT_FALSE(swipe.isTracking());

  swipe.begin({0, 0});
  // Finished here, (0, 100) would be appExpose, so the empty result below is due to cancel.
  swipe.update({0, 100});
  swipe.cancel();
  EXPECT_EQ(swipe.finish(), std::nullopt);
}

}  // namespace
}  // namespace zelvo
