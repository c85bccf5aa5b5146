#include "core/session/pointer_curve.h"

#include <gtest/gtest.h>

#include <limits>

namespace zelvo {
namespace {

struct CurveCase {
  double delta;
  double velocity;
  double sensitivity;
  double scaled;
};

TEST(PointerCurveTest, GainGrowsWithSpeedUpToItsCap) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const CurveCase cases[] = {
      {10, 100, 1, 14},    // slow: no acceleration
      {10, 150, 1, 14},    // threshold
      {10, 450, 1, 21},    // gain 1.5
      {10, -450, 1, 21},   // speed, not direction
      {10, 1650, 1, 49},   // gain 3.5
      {10, 2000, 1, 49},   // capped
      {-10, 450, 2, -42},  // sensitivity and sign
      {10, inf, 1, 0},    {nan, 100, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.delta << " at " << c.velocity);
    EXPECT_NEAR(PointerCurve::scaled(c.delta, c.velocity, c.sensitivity), c.scaled, 1e-9);
  }
}

}  // namespace
}  // namespace zelvo
