/*
 * Checks two calculations over plain lists of CRTCs, with no X server involved: which CRTCs count
 * as independent, and how large a screen must be to hold those shown. Both must pass over disabled
 * CRTCs.
 */
#include "app/session/display/randr_screen.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

// A disabled CRTC keeps its position and size but gets no mode or outputs, so geometry alone
// cannot rule it out.
RandrCrtc crtc(xcb_randr_crtc_t id, std::int16_t x, std::int16_t y, bool enabled = true) {
  RandrCrtc c;
  c.id = id;
  c.x = x;
  c.y = y;
  c.width = 1920;
  c.height = 1080;
  if (enabled) {
    c.mode = 100 + id;
    c.outputs = {200 + id};
  }
  return c;
}

std::vector<xcb_randr_crtc_t> ids(const std::vector<RandrCrtc>& crtcs) {
  std::vector<xcb_randr_crtc_t> result;
  for (const RandrCrtc& c : crtcs) {
    result.push_back(c.id);
  }
  return result;
}

TEST(RandrScreenTest, OnlyIndependentShownCrtcsAreMoved) {
  struct Case {
    const char* what;
    std::vector<RandrCrtc> crtcs;
    std::vector<xcb_randr_crtc_t> expected;
  };
  // In the mirroring case CRTC 3 shares the origin of CRTC 1, and the earlier one is kept.
  const std::vector<Case> cases = {
      {"one output", {crtc(1, 0, 0)}, {1}},
      {"side by side", {crtc(1, 0, 0), crtc(2, 1920, 0)}, {1, 2}},
      {"three, one mirroring another", {crtc(1, 0, 0), crtc(2, 1920, 0), crtc(3, 0, 0)}, {1, 2}},
      {"disabled ones are skipped", {crtc(1, 0, 0, false), crtc(2, 0, 0)}, {2}},
      {"nothing shown", {crtc(1, 0, 0, false)}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(RandrScreen::independent(c.crtcs)), c.expected) << c.what;
  }
}

TEST(RandrScreenTest, ExtentCoversEveryShownCrtc) {
  RandrCrtc rotated = crtc(3, 3840, 100);
  rotated.width = 1080;
  rotated.height = 1920;
  // The rotated CRTC sets both edges: 3840 + 1080 = 4920 and 100 + 1920 = 2020.
  EXPECT_EQ(RandrScreen::extent({crtc(1, 0, 0), crtc(2, 1920, 0), rotated}), (RandrSize{4920, 2020}));
  EXPECT_EQ(RandrScreen::extent({crtc(1, 5000, 5000, false)}), (RandrSize{0, 0}));
}

}  // namespace
}  // namespace zelvo
