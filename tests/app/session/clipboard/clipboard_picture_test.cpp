/*
 * Runs a table of clipboard pictures through pictureForClient() and checks that each yields either
 * a PNG or an exact refusal text. Pictures arrive in two forms: a QImage held by this process, or
 * encoded bytes with a type as another program offers them. The loop at the end treats an empty
 * refusal as success and compares the decoded PNG with the source picture.
 */
#include "app/session/clipboard/clipboard_picture.h"
#include "tests/app/session/clipboard/test_images.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvo {
namespace {

constexpr std::int64_t pixelLimit = 40'000'000;
constexpr std::size_t byteLimit = 6'000'000;

QByteArray bytesOf(const Bytes& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

TEST(ClipboardPictureTest, EitherAPngOfThePictureOrWhyNot) {
  const QImage picture = testing::patternImage();
  // 8000 x 5001 is 40,008,000 pixels, one row past the limit of 40,000,000. One bit per pixel
  // keeps a picture this large at about 5 MB in memory.
  QImage overLimit(8000, 5001, QImage::Format_Mono);
  overLimit.fill(0);
  struct Case {
    const char* name;
    ClipboardPicture picture;
    std::size_t byteLimit;
    std::string refusal;  // empty: the PNG of `picture`
  };
  // The refusals quote the size of the input: the header-only PNG is 8 bytes of signature, 25 of
  // IHDR chunk and 12 of IEND, so 45.
  const std::vector<Case> cases = {
      {"this process's picture", picture, byteLimit, ""},
      {"another program's PNG", OfferedPicture{bytesOf(testing::encoded(picture, "png")), "image/png"}, byteLimit, ""},
      {"another program's BMP", OfferedPicture{bytesOf(testing::encoded(picture, "bmp")), "image/bmp"}, byteLimit, ""},
      {"an empty picture", QImage(), byteLimit, "an empty picture"},
      {"this process's picture over the pixel limit", overLimit, byteLimit,
       "a picture of 8000x5001 pixels is over the limit of 40000000"},
      {"another program's picture over the pixel limit",
       OfferedPicture{bytesOf(testing::encoded(overLimit, "png")), "image/png"}, byteLimit,
       "a picture of 8000x5001 pixels is over the limit of 40000000"},
      // Past what the reader takes from a header at all.
      {"a header claiming ten gigapixels",
       OfferedPicture{bytesOf(testing::pngHeaderOnly(100'000, 100'000)), "image/png"}, byteLimit,
       "a picture of type image/png (45 bytes) could not be decoded"},
      {"bytes that are no picture", OfferedPicture{QByteArray("no picture"), "image/png"}, byteLimit,
       "a picture of type image/png (10 bytes) could not be decoded"},
      {"a PNG over the byte limit", picture, 100,
       "a picture of 64x48 pixels is " + std::to_string(testing::encoded(picture, "png").size()) +
           " bytes as PNG, over the limit of 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PictureForClient result = pictureForClient(c.picture, pixelLimit, c.byteLimit);
    if (c.refusal.empty()) {
      ASSERT_TRUE(result.png.has_value()) << result.refusal;
      // decoded() converts to ARGB32, the format patternImage() draws in, so a difference here is
      // one of pixels and not of format.
      EXPECT_EQ(testing::decoded(*result.png), picture);
    } else {
      EXPECT_FALSE(result.png.has_value());
      EXPECT_EQ(result.refusal, c.refusal);
    }
  }
}

}  // namespace
}  // namespace zelvo
