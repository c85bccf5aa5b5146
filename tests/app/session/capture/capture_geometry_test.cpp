/*
 * Checks the two calculations that decide the size of a captured picture: the capped, even output
 * size of a display, and the pixel rectangle that a relative crop region selects. Two tests run
 * tables of inputs and go on after a mismatch, printing the case that failed. The third checks
 * that a ScreenSource takes its output size from the DisplayInfo it was made with.
 */
#include "app/session/capture/capture_geometry.h"
#include "app/session/capture/screen_source_x11.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zelvo {
namespace {

// The longer side sets one factor for both: 3024x1964 is scaled by 1920/3024, which makes the
// height 1246.98, cut to the even 1246. Each side has its own fallback, so a width that is not a
// number gives 2 and leaves the height of 100 alone.
TEST(ScreenSourceFitSizeTest, CapsTheLongestSideAndKeepsSidesEven) {
  struct Case {
    double width;
    double height;
    PixelSize expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {3024, 1964, {1920, 1246}},
      {3456, 2234, {1920, 1240}},
      {2560, 1440, {1920, 1080}},
      {1440, 900, {1440, 900}},  // never enlarged
      {1025, 769, {1024, 768}},  // odd sides rounded down
      {1, 1, {2, 2}},            // sides below 3 become 2
      {1920, 3, {1920, 2}},
      {1080, 1920, {1080, 1920}},
      {1200, 3840, {600, 1920}},  // portrait: the height is the longest side
      {0, 0, {2, 2}},
      {nan, 100, {2, 100}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScreenSource::fitSize(c.width, c.height), c.expected) << c.width << "x" << c.height;
  }
}

TEST(ScreenSourceFitSizeTest, TheOutputSizeComesFromThePixelSize) {
  DisplayInfo info;
  info.id = 1;
  // These bounds lie below the cap and would come out as 1512x982, so the expected size shows that
  // the pixel size was used.
  info.bounds = Rect{0, 0, 1512, 982};
  info.pixelWidth = 3024;
  info.pixelHeight = 1964;
  ScreenSource source(info);
  EXPECT_EQ(source.outputSize(), (PixelSize{1920, 1246}));
  EXPECT_EQ(source.info(), info);
}

// The two edges are rounded, not the size: 0.25 and 0.75 of 982 are 245.5 and 736.5, which become
// 245 and 737, so the height is 492 and not 491.
TEST(CropRectTest, ScalesByThePointSizeAndRoundsOutward) {
  struct Case {
    const char* what;
    std::optional<Rect> region;
    double boundsWidth;
    double boundsHeight;
    int width;
    int height;
    std::optional<PixelRect> expected;  // nothing: the whole display, whatever its size
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"no region", std::nullopt, 1920, 1080, 1920, 1080, std::nullopt},
      {"rounded outward", Rect{0.25, 0.25, 0.5, 0.5}, 1512, 982, 1512, 982, PixelRect{378, 245, 756, 492}},
      {"exact quarter", Rect{0.5, 0.5, 0.5, 0.5}, 1920, 1080, 1920, 1080, PixelRect{960, 540, 960, 540}},
      {"clamped to the display", Rect{0.75, -0.25, 0.5, 0.5}, 1920, 1080, 1920, 1080, PixelRect{1440, 0, 480, 270}},
      {"clamped to the pixels read", Rect{0, 0, 1, 1}, 1920, 1080, 1000, 500, PixelRect{0, 0, 1000, 500}},
      {"a sliver is at least a pixel", Rect{0.1, 0.1, 0.0001, 0.0001}, 1920, 1080, 1920, 1080,
       PixelRect{192, 108, 1, 1}},
      {"empty means whole", Rect{0.5, 0.5, 0, 0}, 1920, 1080, 1920, 1080, std::nullopt},
      {"negative size means whole", Rect{0.5, 0.5, -0.25, 0.25}, 1920, 1080, 1920, 1080, std::nullopt},
      {"outside means whole", Rect{2, 2, 1, 1}, 1920, 1080, 1920, 1080, std::nullopt},
      {"not a number means whole", Rect{nan, 0, 0.5, 0.5}, 1920, 1080, 1920, 1080, std::nullopt},
      {"infinite means whole", Rect{0, 0, inf, 0.5}, 1920, 1080, 1920, 1080, std::nullopt},
      {"huge is clamped", Rect{-1e300, -1e300, 2e300, 2e300}, 1920, 1080, 1920, 1080, PixelRect{0, 0, 1920, 1080}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cropRect(c.region, c.boundsWidth, c.boundsHeight, c.width, c.height), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace zelvo
