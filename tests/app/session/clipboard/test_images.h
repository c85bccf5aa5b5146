#pragma once

#include "core/protocol/bytes.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>

#include <cstdint>
#include <string>

namespace zelvo::testing {

// A small picture whose every pixel differs from its neighbours.
inline QImage patternImage(int width = 64, int height = 48) {
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.setPixel(x, y, qRgba(x * 4 % 256, y * 5 % 256, (x + y) * 3 % 256, 255));
    }
  }
  return image;
}

// `quality` as QImageWriter takes it (for PNG, 100 stores it uncompressed).
inline Bytes encoded(const QImage& image, const char* format, int quality = -1) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  writer.write(image);
  return Bytes(data.begin(), data.end());
}

inline QImage decoded(const Bytes& bytes) {
  return QImage::fromData(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())))
      .convertToFormat(QImage::Format_ARGB32);
}

inline std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

// A PNG that is only a header declaring width x height, and its end: what a
// decompression bomb looks like before its pixel data.
inline Bytes pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const auto put32 = [](Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  };
  Bytes chunk = {'I', 'H', 'D', 'R'};
  put32(chunk, width);
  put32(chunk, height);
  for (std::uint8_t byte : {8, 6, 0, 0, 0}) {  // 8-bit RGBA, no interlace
    chunk.push_back(byte);
  }
  put32(png, 13);
  png.insert(png.end(), chunk.begin(), chunk.end());
  put32(png, crc32(chunk.data(), chunk.size()));
  const Bytes end = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  png.insert(png.end(), end.begin(), end.end());
  return png;
}

}  // namespace zelvo::testing
