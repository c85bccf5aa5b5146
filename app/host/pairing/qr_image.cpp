#include "app/host/pairing/qr_image.h"

#include <qrencode.h>

#include <climits>
#include <memory>

namespace zelvo {
namespace {

struct FreeCode {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

constexpr int quietZone = 4;

}  // namespace

QImage makeQrImage(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
    return {};
  }
  // encodeData takes the bytes as they are (8-bit mode), NUL bytes included.
  const std::unique_ptr<QRcode, FreeCode> code(QRcode_encodeData(
      static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M));
  if (!code || code->width <= 0) {
    return {};
  }
  const int modules = code->width;
  const int side = modules + 2 * quietZone;
  QImage image(side, side, QImage::Format_Grayscale8);
  if (image.isNull()) {
    return {};
  }
  image.fill(255);
  for (int y = 0; y < modules; ++y) {
    uchar* line = image.scanLine(y + quietZone);
    for (int x = 0; x < modules; ++x) {
      // Bit 0 of each byte: the module is dark.
      if ((code->data[y * modules + x] & 1) != 0) {
        line[x + quietZone] = 0;
      }
    }
  }
  return image;
}

}  // namespace zelvo
