/*
 * Checks the region asked for around the visible part of the display, in fractions of the
 * display's size, and when two such regions differ enough to matter. No region at all is a valid
 * answer on both sides.
 */
#include "core/session/zoom_region.h"

#include <gtest/gtest.h>

#include <limits>

namespace zelvo {
namespace {

struct RequestCase {
  const char* name;
  Rect visible;
  double padding;
  std::optional<Rect> region;
};

// Compares with a tolerance because products such as 0.2 * 1.3 are not exact in a double. The
// ASSERT leaves only this helper, so the caller's loop goes on to its next row.
void expectNear(const std::optional<Rect>& actual, const std::optional<Rect>& expected) {
  ASSERT_EQ(actual.has_value(), expected.has_value());
  if (actual) {
    EXPECT_NEAR(actual->x, expected->x, 1e-12);
    EXPECT_NEAR(actual->y, expected->y, 1e-12);
    EXPECT_NEAR(actual->width, expected->width, 1e-12);
    EXPECT_NEAR(actual->height, expected->height, 1e-12);
  }
}

TEST(ZoomRegionTest, RequestIsAPaddedSquareInsideTheDisplay) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // The side is the longer visible side times the padding, centred on the visible part and then
  // pushed inside 0 to 1. Centred: 0.2 * 1.3 = 0.26 around (0.5, 0.45) starts at (0.37, 0.32). At
  // the far edge, 0.95 - 0.1 = 0.85 would end at 1.05, so it moves back to 0.8. A side of 0.85
  // already yields none, and an x that is not a number falls to 0.
  const RequestCase cases[] = {
      {"clamped from a negative origin", {0, 0, 0.2, 0.1}, 1.3, Rect{0, 0, 0.26, 0.26}},
      {"centred", {0.4, 0.4, 0.2, 0.1}, 1.3, Rect{0.37, 0.32, 0.26, 0.26}},
      {"pushed back from the far edge", {0.9, 0.9, 0.1, 0.1}, 2, Rect{0.8, 0.8, 0.2, 0.2}},
      {"side reaching 1", {0, 0, 0.2, 0.1}, 5, std::nullopt},
      {"nearly everything visible", {0, 0, 0.85, 0.5}, 1, std::nullopt},
      {"just under the cut", {0, 0, 0.84, 0.5}, 1, Rect{0, 0, 0.84, 0.84}},
      {"empty", {0.5, 0.5, 0, 0.2}, 1.3, std::nullopt},
      {"not a number", {nan, 0.5, 0.2, 0.2}, 1.3, Rect{0, 0.47, 0.26, 0.26}},
      {"bad padding", {0.1, 0.1, 0.2, 0.2}, nan, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectNear(ZoomRegion::request(c.visible, c.padding), c.region);
  }
}

struct DiffersCase {
  const char* name;
  std::optional<Rect> first;
  std::optional<Rect> second;
  bool differs;
};

TEST(ZoomRegionTest, DiffersBeyondTheTolerance) {
  const Rect base{0.1, 0.1, 0.5, 0.5};
  // The tolerance scales with the width: 0.03 is no difference at width 0.5, yet 0.02 is one when
  // the smaller width is 0.2.
  const DiffersCase cases[] = {
      {"both none", std::nullopt, std::nullopt, false},
      {"none then a region", std::nullopt, base, true},
      {"a region then none", base, std::nullopt, true},
      {"x by 0.03", base, Rect{0.13, 0.1, 0.5, 0.5}, false},
      {"x by 0.05", base, Rect{0.15, 0.1, 0.5, 0.5}, true},
      {"y by 0.05", base, Rect{0.1, 0.05, 0.5, 0.5}, true},
      {"width by 0.05", base, Rect{0.1, 0.1, 0.55, 0.5}, true},
      {"height ignored", base, Rect{0.1, 0.1, 0.5, 0.9}, false},
      {"tolerance from the smaller width", Rect{0.1, 0.1, 0.2, 0.2}, Rect{0.12, 0.1, 0.22, 0.22}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZoomRegion::differs(c.first, c.second), c.differs);
  }
}

}  // namespace
}  // namespace zelvo
