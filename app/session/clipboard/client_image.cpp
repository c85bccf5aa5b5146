#include "app/session/clipboard/client_image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageIOHandler>
#include <QImageReader>
#include <QSize>

#include <algorithm>
#include <climits>

namespace zelvo {

std::optional<QImage> decodeClientImage(const Bytes& bytes, std::int64_t maxPixels, QSize* declared) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::nullopt;
  }
  return decodeClientImage(
      QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())),
      maxPixels, declared);
}

std::optional<QImage> decodeClientImage(const QByteArray& data, std::int64_t maxPixels, QSize* declared) {
  if (data.isEmpty() || data.size() > INT_MAX) {
    return std::nullopt;
  }
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  // Any raster format Qt reads; not SVG, which may name other files (on this
  // host) to draw in, and which has no pixel size to check before drawing.
  const QByteArray format = reader.format();
  if (format.isEmpty() || format.startsWith("svg")) {
    return std::nullopt;
  }
  // Only a reader that tells the size before decoding can be held to the
  // limit below.
  if (!reader.supportsOption(QImageIOHandler::Size)) {
    return std::nullopt;
  }
  // The size comes from the header, before any pixel is decoded.
  const QSize size = reader.size();
  if (declared != nullptr) {
    *declared = size;
  }
  if (!size.isValid() || size.isEmpty() ||
      static_cast<std::int64_t>(size.width()) * static_cast<std::int64_t>(size.height()) > maxPixels) {
    return std::nullopt;
  }
  // And the decoder itself may not allocate more than such a picture needs.
  const std::int64_t megabytes = maxPixels * 8 / (1024 * 1024) + 1;
  reader.setAllocationLimit(static_cast<int>(std::min<std::int64_t>(megabytes, INT_MAX)));
  QImage image;
  if (!reader.read(&image) || image.isNull()) {
    return std::nullopt;
  }
  return image;
}

}  // namespace zelvo
