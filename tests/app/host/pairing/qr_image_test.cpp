/*
 * Renders texts as QR images and reads them back with zbar, so the encoder is checked by an
 * independent decoder. Other tests look at the pixels directly for size, colours, quiet zone and a
 * finder pattern, and at the longest text that still fits. The texts include UTF-8, an embedded
 * NUL and a long one, because the bytes must survive exactly.
 */
#include "app/host/pairing/qr_image.h"

#include <zbar.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zelvo {
namespace {

constexpr int quietZone = 4;

// What zbar reads from the picture, scaled up without smoothing as the view
// shows it; nothing when it finds no QR code.
std::optional<std::string> decode(const QImage& image) {
  // Each module becomes 4x4 pixels. The fast transformation keeps the edges hard, and the grey
  // format gives one byte per pixel.
  const QImage scaled =
      image.scaled(image.width() * 4, image.height() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation)
          .convertToFormat(QImage::Format_Grayscale8);
  std::vector<unsigned char> pixels;
  pixels.reserve(static_cast<std::size_t>(scaled.width() * scaled.height()));
  // QImage pads its scan lines to a multiple of four bytes, while zbar expects width * height
  // bytes without gaps, so only the visible part of each row is copied.
  for (int y = 0; y < scaled.height(); ++y) {
    const uchar* line = scaled.constScanLine(y);
    pixels.insert(pixels.end(), line, line + scaled.width());
  }
  const std::unique_ptr<zbar::zbar_image_scanner_t, decltype(&zbar::zbar_image_scanner_destroy)> scanner(
      zbar::zbar_image_scanner_create(), zbar::zbar_image_scanner_destroy);
  // Every symbology is switched off first and QR alone switched on again, so no other barcode type
  // can be reported.
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  // The bytes as encoded, without zbar's guess at a character set.
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
  const std::unique_ptr<zbar::zbar_image_t, decltype(&zbar::zbar_image_destroy)> picture(zbar::zbar_image_create(),
                                                                                         zbar::zbar_image_destroy);
  zbar::zbar_image_set_format(picture.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(picture.get(), static_cast<unsigned>(scaled.width()),
                            static_cast<unsigned>(scaled.height()));
  // With no cleanup handler zbar does not free the data. The vector keeps ownership and, being
  // declared before the picture, outlives it.
  zbar::zbar_image_set_data(picture.get(), pixels.data(), pixels.size(), nullptr);
  // Zero means that no symbol was found and a negative result is an error; both count as
  // undecodable.
  if (zbar::zbar_scan_image(scanner.get(), picture.get()) <= 0) {
    return std::nullopt;
  }
  const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(picture.get());
  if (symbol == nullptr) {
    return std::nullopt;
  }
  // The explicit length keeps bytes after an embedded NUL, which a plain C string would cut off.
  return std::string(zbar::zbar_symbol_get_data(symbol), zbar::zbar_symbol_get_data_length(symbol));
}

struct QrCase {
  const char* name;
  std::string text;
  // Makes a failing test print the case's name instead of its text, which may be binary or over a
  // thousand characters long.
  friend void PrintTo(const QrCase& c, std::ostream* out) { *out << c.name; }
};

class QrImageTest : public ::testing::TestWithParam<QrCase> {};

TEST_P(QrImageTest, DecodesToTheSameBytes) {
  const QImage image = makeQrImage(GetParam().text);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(decode(image), GetParam().text);
}

TEST_P(QrImageTest, IsSquareBlackAndWhiteWithAQuietZone) {
  const QImage image = makeQrImage(GetParam().text);
  ASSERT_FALSE(image.isNull());
  ASSERT_EQ(image.width(), image.height());
  // A version-v symbol is 17 + 4v modules wide.
  const int modules = image.width() - 2 * quietZone;
  // The smallest symbol, version 1, has 21 modules: its image is 21 + 2 * 4 = 29 pixels wide, and
  // (21 - 17) % 4 is 0.
  EXPECT_EQ((modules - 17) % 4, 0) << modules;
  EXPECT_GE(modules, 21);
  int dark = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      ASSERT_TRUE(pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 255, 255)) << x << "," << y;
      const bool inQuietZone =
          x < quietZone || y < quietZone || x >= image.width() - quietZone || y >= image.height() - quietZone;
      if (inQuietZone) {
        ASSERT_EQ(pixel, qRgb(255, 255, 255)) << x << "," << y;
      }
      dark += pixel == qRgb(0, 0, 0) ? 1 : 0;
    }
  }
  // The top-left finder pattern: a dark 7x7 ring starting at the quiet zone.
  EXPECT_EQ(image.pixel(quietZone, quietZone), qRgb(0, 0, 0));
  // The opposite corner of the ring is dark as well, while one step inside the first corner lies
  // the light ring.
  EXPECT_EQ(image.pixel(quietZone + 6, quietZone + 6), qRgb(0, 0, 0));
  EXPECT_EQ(image.pixel(quietZone + 1, quietZone + 1), qRgb(255, 255, 255));
  // Guards against a nearly empty picture: with 21 modules, more than 441 / 4 = 110 must be dark.
  EXPECT_GT(dark, modules * modules / 4);
}

// The binary case passes its length of 5 explicitly, or the string would end at the NUL after "a".
INSTANTIATE_TEST_SUITE_P(
    Texts, QrImageTest,
    ::testing::Values(
        QrCase{"pairingUrl",
               "zelvo://pair?v=1&c=QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWg"},
        QrCase{"short", "A"}, QrCase{"utf8", "Zelvo \xe2\x80\x94 \xc3\xa9t\xc3\xa9 \xf0\x9f\x93\xb1"},
        QrCase{"binaryWithNul", std::string("a\0b\x01\x7f", 5)}, QrCase{"long", std::string(1200, 'x') + "end"}),
    [](const ::testing::TestParamInfo<QrCase>& info) { return std::string(info.param.name); });

TEST(QrImageLimitsTest, TextThatCannotBeEncodedGivesANullImage) {
  EXPECT_TRUE(makeQrImage("").isNull());
  // Beyond the largest symbol at error correction M (2331 bytes).
  EXPECT_TRUE(makeQrImage(std::string(2332, 'x')).isNull());
  // One byte less than the rejected text still fits, which pins the limit from both sides.
  EXPECT_FALSE(makeQrImage(std::string(2331, 'x')).isNull());
}

}  // namespace
}  // namespace zelvo
