/*
 * Checks which bytes decodeClientImage turns into a picture and which it answers with an empty
 * optional. One test encodes a sample picture in several formats, decodes it again and compares
 * the result. The other feeds in broken, oversized or non-raster input and expects nothing back.
 * Two builders supply bytes made by hand: a tiny GIF and a BMP that has headers but no pixels.
 */
#include "app/session/clipboard/client_image.h"
#include "tests/app/session/clipboard/test_images.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvo {
namespace {

constexpr std::int64_t limit = 40'000'000;

// The smallest GIF: one white pixel (Qt reads GIF but does not write it).
Bytes onePixelGif() {
  const unsigned char gif[] = {'G',  'I',  'F',  '8',  '9',  'a',  0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF,
                               0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
                               0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
  return Bytes(std::begin(gif), std::end(gif));
}

// A BMP that is only its headers, declaring width x height at 24 bits.
Bytes bmpHeaderOnly(std::uint32_t width, std::uint32_t height) {
  Bytes bmp = {'B', 'M'};
  // Appends value with its lowest byte first, the byte order BMP uses: put(54, 4) adds 54, 0, 0,
  // 0.
  const auto put = [&bmp](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      bmp.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
  };
  put(54, 4);  // file size: the headers alone
  put(0, 4);
  put(54, 4);  // pixel data offset
  put(40, 4);  // info header size
  put(width, 4);
  put(height, 4);
  put(1, 2);   // planes
  put(24, 2);  // bits per pixel
  // Six zero fields of 4 bytes bring the 30 bytes so far to 54, matching the file size and pixel
  // offset declared above.
  for (int i = 0; i < 6; ++i) {
    put(0, 4);  // no compression, sizes, resolutions, palette
  }
  return bmp;
}

const char* const svgPicture =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="48"><rect width="64" height="48" fill="red"/></svg>)";

TEST(ClientImageTest, DecodesEveryRasterFormatQtReads) {
  const QImage picture = testing::patternImage();
  struct Case {
    const char* format;
    // Where false, only the size is compared, since the format drops colour or detail: pbm and xbm
    // keep one bit per pixel, pgm only grey.
    bool exact;  // lossless at this picture's depth
  };
  const std::vector<Case> cases = {
      {"png", true},  {"jpeg", false}, {"bmp", true}, {"ppm", true}, {"pgm", false},
      {"pbm", false}, {"xbm", false},  {"xpm", true}, {"ico", true},
  };
  for (const Case& c : cases) {
    const Bytes bytes = testing::encoded(picture, c.format);
    ASSERT_FALSE(bytes.empty()) << "Qt cannot write " << c.format;
    const std::optional<QImage> decoded = decodeClientImage(bytes, limit);
    ASSERT_TRUE(decoded.has_value()) << c.format;
    EXPECT_EQ(decoded->size(), picture.size()) << c.format;
    if (c.exact) {
      // QImage's == also compares pixel formats, and a decoder may pick another one, so both sides
      // must be ARGB32.
      EXPECT_EQ(decoded->convertToFormat(QImage::Format_ARGB32), picture) << c.format;
    }
  }
  const std::optional<QImage> gif = decodeClientImage(onePixelGif(), limit);
  ASSERT_TRUE(gif.has_value()) << "gif";
  EXPECT_EQ(gif->size(), QSize(1, 1));
}

TEST(ClientImageTest, RefusesWhatIsNoPictureOrTooLargeOne) {
  const Bytes png = testing::encoded(testing::patternImage(), "png");
  const Bytes bmp = testing::encoded(testing::patternImage(), "bmp");
  struct Case {
    const char* name;
    Bytes bytes;
    std::int64_t maxPixels;
  };
  // The limit counts pixels, not bytes: 100,000 x 100,000 is 10,000,000,000, too large for 32
  // bits, while 0x7FFFFFFF x 1 still fits but exceeds 40,000,000.
  const std::vector<Case> cases = {
      {"no bytes", {}, limit},
      {"text", bytesFrom("not a picture at all"), limit},
      {"a truncated PNG", Bytes(png.begin(), png.begin() + 60), limit},
      {"a PNG header claiming ten gigapixels", testing::pngHeaderOnly(100'000, 100'000), limit},
      {"a PNG header claiming the widest size", testing::pngHeaderOnly(0x7FFFFFFF, 1), limit},
      {"a BMP header claiming ten gigapixels", bmpHeaderOnly(100'000, 100'000), limit},
      {"a real PNG one pixel over the limit", png, 64 * 48 - 1},
      {"a real BMP one pixel over the limit", bmp, 64 * 48 - 1},
      {"an SVG drawing", bytesFrom(svgPicture), limit},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(decodeClientImage(c.bytes, c.maxPixels).has_value()) << c.name;
  }
  // With the refusals at 3071 above, this pins the limit as inclusive: 64 x 48 = 3072 pixels pass
  // at 3072.
  EXPECT_TRUE(decodeClientImage(png, 64 * 48).has_value()) << "exactly at the limit";
  EXPECT_TRUE(decodeClientImage(bmp, 64 * 48).has_value()) << "exactly at the limit";
}

}  // namespace
}  // namespace zelvo
