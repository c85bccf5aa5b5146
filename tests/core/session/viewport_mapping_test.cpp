/*
 * Checks the geometry between a view and the display's picture inside it: where the picture lies,
 * which display point a touch hits, and how far the picture may be panned. The picture is first
 * fitted whole into the view with its proportions kept, then zoomed about the centre, then moved
 * by the pan. Touches are mapped back through that same placement.
 */
#include "core/session/viewport_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelvo {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct ContentCase {
  const char* name;
  Rect viewport;
  Size display;
  double zoom;
  Point pan;
  // Empty when the input is out of range or gives no picture to place.
  std::optional<Rect> content;
};

TEST(ViewportMappingTest, ContentRectFitsCentresZoomsAndPans) {
  // Pillarboxed: the scale is the smaller of 1000 / 1000 and 500 / 1000, so the picture is 500
  // wide and starts at (1000 - 500) / 2 = 250. Zoom 2 on the exact fit gives 2000 by 1000 around
  // the centre (500, 250), hence the origin (-500, -250); the pan (100, -50) is then added
  // unscaled, giving (-400, -300). Zoom is accepted from 1 to 8, both included.
  const ContentCase cases[] = {
      {"exact fit", {0, 0, 1000, 500}, {2000, 1000}, 1, {}, Rect{0, 0, 1000, 500}},
      {"pillarboxed", {0, 0, 1000, 500}, {1000, 1000}, 1, {}, Rect{250, 0, 500, 500}},
      {"letterboxed", {0, 0, 500, 1000}, {1000, 1000}, 1, {}, Rect{0, 250, 500, 500}},
      {"view offset", {10, 20, 1000, 500}, {2000, 1000}, 1, {}, Rect{10, 20, 1000, 500}},
      {"zoom about the centre", {0, 0, 1000, 500}, {2000, 1000}, 2, {}, Rect{-500, -250, 2000, 1000}},
      {"zoom 8 accepted", {0, 0, 1000, 500}, {2000, 1000}, 8, {}, Rect{-3500, -1750, 8000, 4000}},
      {"panned", {0, 0, 1000, 500}, {2000, 1000}, 2, {100, -50}, Rect{-400, -300, 2000, 1000}},
      {"zoom below 1", {0, 0, 1000, 500}, {2000, 1000}, 0.5, {}, std::nullopt},
      {"zoom above 8", {0, 0, 1000, 500}, {2000, 1000}, 9, {}, std::nullopt},
      {"zoom not a number", {0, 0, 1000, 500}, {2000, 1000}, nan, {}, std::nullopt},
      {"pan infinite", {0, 0, 1000, 500}, {2000, 1000}, 1, {inf, 0}, std::nullopt},
      {"empty view", {0, 0, 0, 500}, {2000, 1000}, 1, {}, std::nullopt},
      {"empty display", {0, 0, 1000, 500}, {2000, -1}, 1, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ViewportMapping::contentRect(c.viewport, c.display, c.zoom, c.pan), c.content);
  }
}

struct TargetCase {
  const char* name;
  Point touch;
  Size display;
  double zoom;
  Point pan;
  std::optional<Point> target;
};

TEST(ViewportMappingTest, TouchMapsToDisplayPoint) {
  // A 2000 by 1000 display fills this view exactly at zoom 1, so one view point then spans two
  // display points.
  const Rect view{0, 0, 1000, 500};
  // A touch is taken relative to the picture's origin and scaled to the display. At zoom 2 the
  // corner (0, 0) lies 500 and 250 into a picture of 2000 by 1000, which is display point (500,
  // 250). The right and bottom edges are exclusive: x = 1000 would map to 2000, one past the
  // display's last column.
  const TargetCase cases[] = {
      {"top-left corner", {0, 0}, {2000, 1000}, 1, {}, Point{0, 0}},
      {"last pixel of the view", {999, 499}, {2000, 1000}, 1, {}, Point{1998, 998}},
      {"right edge is outside", {1000, 250}, {2000, 1000}, 1, {}, std::nullopt},
      {"bottom edge is outside", {500, 500}, {2000, 1000}, 1, {}, std::nullopt},
      {"negative is outside", {-1, 250}, {2000, 1000}, 1, {}, std::nullopt},
      {"on the letterbox", {100, 250}, {1000, 1000}, 1, {}, std::nullopt},
      {"inside the letterboxed picture", {500, 250}, {1000, 1000}, 1, {}, Point{500, 500}},
      {"zoomed centre stays", {500, 250}, {2000, 1000}, 2, {}, Point{1000, 500}},
      {"zoomed corner", {0, 0}, {2000, 1000}, 2, {}, Point{500, 250}},
      {"not finite", {nan, 0}, {2000, 1000}, 1, {}, std::nullopt},
      {"bad zoom", {500, 250}, {2000, 1000}, 9, {}, std::nullopt},
      {"panned away from the picture", {10, 10}, {2000, 1000}, 1, {500, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ViewportMapping::target(c.touch, view, c.display, c.zoom, c.pan), c.target);
  }
}

struct PanCase {
  const char* name;
  Point pan;
  Size display;
  double zoom;
  Point clamped;
};

TEST(ViewportMappingTest, PanStaysWhereThePictureCoversTheView) {
  const Rect view{0, 0, 1000, 500};
  // Each axis may move by half of what the picture exceeds the view: at zoom 2 that is (2000 -
  // 1000) / 2 = 500 across and (1000 - 500) / 2 = 250 down, so (900, -400) becomes (500, -250). An
  // axis without excess is held at 0. An empty display gives a zero pan, not an empty result.
  const PanCase cases[] = {
      {"exact fit at zoom 1", {300, -200}, {2000, 1000}, 1, {0, 0}},
      {"letterboxed at zoom 1", {300, -200}, {1000, 1000}, 1, {0, 0}},
      {"zoom 2 within the limit", {300, -200}, {2000, 1000}, 2, {300, -200}},
      {"zoom 2 beyond the limit", {900, -400}, {2000, 1000}, 2, {500, -250}},
      {"square display at zoom 2: only vertical room", {300, 300}, {1000, 1000}, 2, {0, 250}},
      {"empty display", {300, 300}, {0, 1000}, 2, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ViewportMapping::clampPan(c.pan, view, c.display, c.zoom), c.clamped);
  }
}

}  // namespace
}  // namespace zelvo
