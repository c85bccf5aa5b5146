#include "app/session/clipboard/client_image.h"
#include "tests/app/session/clipboard/test_images.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelvo {
namespace {

constexpr std::int64_t limit = 40'000'000;

TEST(ClientImageTest, DecodesPngAndJpegPictures) {
  const QImage picture = testing::patternImage();
  const std::optional<QImage> png = decodeClientImage(testing::encoded(picture, "png"), limit);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->convertToFormat(QImage::Format_ARGB32), picture);
  const std::optional<QImage> jpeg = decodeClientImage(testing::encoded(picture, "jpeg"), limit);
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_EQ(jpeg->size(), picture.size());
}

TEST(ClientImageTest, RefusesWhatIsNoPictureOrTooLargeOne) {
  const Bytes png = testing::encoded(testing::patternImage(), "png");
  struct Case {
    const char* name;
    Bytes bytes;
    std::int64_t maxPixels;
  };
  const std::vector<Case> cases = {
      {"no bytes", {}, limit},
      {"text", bytesFrom("not a picture at all"), limit},
      {"a truncated PNG", Bytes(png.begin(), png.begin() + 60), limit},
      {"a header claiming ten gigapixels", testing::pngHeaderOnly(100'000, 100'000), limit},
      {"a header claiming the widest size", testing::pngHeaderOnly(0x7FFFFFFF, 1), limit},
      {"a real picture one pixel over the limit", png, 64 * 48 - 1},
      {"a format other than PNG and JPEG", testing::encoded(testing::patternImage(), "bmp"), limit},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(decodeClientImage(c.bytes, c.maxPixels).has_value()) << c.name;
  }
  EXPECT_TRUE(decodeClientImage(png, 64 * 48).has_value()) << "exactly at the limit";
}

}  // namespace
}  // namespace zelvo
