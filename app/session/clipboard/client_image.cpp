#include "app/session/clipboard/client_image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageIOHandler>
#include <QImageReader>
#include <QSize>

#include <algorithm>
#include <climits>

namespace zelvo {
namespace {

// The size the header declares, read before any pixel is decoded: nothing
// for bytes in no raster format Qt reads, or whose reader cannot tell.
std::optional<QSize> headerSize(QImageReader& reader) {
  reader.setDecideFormatFromContent(true);
  // Any raster format Qt reads; not SVG, which may name other files (on this
  // host) to draw in, and which has no pixel size to check before drawing.
  const QByteArray format = reader.format();
  if (format.isEmpty() || format.startsWith("svg")) {
    return std::nullopt;
  }
  // Only a reader that tells the size before decoding can be held to a
  // limit.
  if (!reader.supportsOption(QImageIOHandler::Size)) {
    return std::nullopt;
  }
  return reader.size();
}

}  // namespace

std::optional<QSize> declaredImageSize(const QByteArray& start) {
  // A PNG's size is in its first chunk, IHDR, which must come first: read
  // straight from there, without a decoder that wants the chunks after it.
  static constexpr char pngStart[] = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR";
  const QByteArrayView png(pngStart, sizeof pngStart - 1);
  if (start.startsWith(png.first(std::min<qsizetype>(png.size(), start.size())))) {
    if (start.size() < png.size() + 8) {
      return std::nullopt;
    }
    const auto big = [&](qsizetype at) {
      std::uint32_t value = 0;
      for (qsizetype i = at; i < at + 4; ++i) {
        value = value << 8 | static_cast<std::uint8_t>(start[i]);
      }
      return value;
    };
    const std::uint32_t width = big(png.size());
    const std::uint32_t height = big(png.size() + 4);
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) {
      return std::nullopt;
    }
    return QSize(static_cast<int>(width), static_cast<int>(height));
  }
  if (start.isEmpty()) {
    return std::nullopt;
  }
  QBuffer buffer;
  buffer.setData(start);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const auto size = headerSize(reader);
  if (!size || !size->isValid()) {
    return std::nullopt;
  }
  return size;
}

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
  const auto header = headerSize(reader);
  if (!header) {
    return std::nullopt;
  }
  const QSize size = *header;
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
