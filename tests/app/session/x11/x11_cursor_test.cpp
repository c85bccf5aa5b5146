#include "app/session/x11/x11_cursor.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace zelvo {
namespace {

constexpr std::uint8_t background = 0x40;
constexpr std::uint32_t red = 0xffff0000;
constexpr std::uint32_t blue = 0xff0000ff;
constexpr std::uint32_t halfWhite = 0x80808080;  // premultiplied

// A 4 x 4 grey BGRX picture.
struct Picture {
  static constexpr int side = 4;
  static constexpr std::size_t stride = side * 4 + 8;  // padded rows
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(stride * side, background);

  std::array<std::uint8_t, 3> at(int x, int y) const {
    const std::uint8_t* p = bytes.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
    return {p[0], p[1], p[2]};
  }
};

X11CursorImage twoByTwo(std::uint16_t hotX = 0, std::uint16_t hotY = 0) {
  X11CursorImage image;
  image.width = 2;
  image.height = 2;
  image.hotX = hotX;
  image.hotY = hotY;
  image.pixels = {red, 0x00000000, halfWhite, blue};
  return image;
}

using Pixel = std::array<std::uint8_t, 3>;
constexpr Pixel grey{background, background, background};
constexpr Pixel redPixel{0, 0, 255};
constexpr Pixel bluePixel{255, 0, 0};
// 0x80 + 0x40 * (255 - 0x80) / 255, rounded.
constexpr Pixel blended{160, 160, 160};

TEST(X11CursorTest, BlendsThePremultipliedPictureOverTheImage) {
  struct Case {
    const char* what;
    X11CursorImage image;
    X11Point position;
    std::int32_t originX;
    std::int32_t originY;
    std::vector<std::pair<X11Point, Pixel>> expected;
  };
  const std::vector<Case> cases = {
      {"inside",
       twoByTwo(),
       {1, 1},
       0,
       0,
       {{{1, 1}, redPixel}, {{2, 1}, grey}, {{1, 2}, blended}, {{2, 2}, bluePixel}, {{0, 0}, grey}, {{3, 3}, grey}}},
      {"hot spot",
       twoByTwo(1, 1),
       {1, 1},
       0,
       0,
       {{{0, 0}, redPixel}, {{1, 0}, grey}, {{0, 1}, blended}, {{1, 1}, bluePixel}, {{2, 2}, grey}}},
      {"image shows the root from an offset",
       twoByTwo(),
       {101, 51},
       100,
       50,
       {{{1, 1}, redPixel}, {{2, 2}, bluePixel}, {{0, 0}, grey}}},
      {"clipped at the top left", twoByTwo(), {-1, -1}, 0, 0, {{{0, 0}, bluePixel}, {{1, 0}, grey}, {{0, 1}, grey}}},
      {"clipped at the bottom right", twoByTwo(), {3, 3}, 0, 0, {{{3, 3}, redPixel}, {{2, 2}, grey}, {{2, 3}, grey}}},
      {"entirely outside", twoByTwo(), {40, 40}, 0, 0, {{{3, 3}, grey}, {{0, 0}, grey}}},
  };
  for (const Case& c : cases) {
    Picture picture;
    X11Cursor::draw(c.image, c.position, picture.bytes.data(), Picture::stride, Picture::side, Picture::side, c.originX,
                    c.originY);
    for (const auto& [point, pixel] : c.expected) {
      EXPECT_EQ(picture.at(point.x, point.y), pixel) << c.what << " at " << point.x << "," << point.y;
    }
    // The padding beyond each row is never written.
    for (int y = 0; y < Picture::side; ++y) {
      for (std::size_t i = Picture::side * 4; i < Picture::stride; ++i) {
        EXPECT_EQ(picture.bytes[static_cast<std::size_t>(y) * Picture::stride + i], background) << c.what;
      }
    }
  }
}

}  // namespace
}  // namespace zelvo
