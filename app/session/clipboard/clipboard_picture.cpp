/*
 * Turns pictures into PNG in both directions between the client and the desktop's clipboard. Bytes
 * from the client are decoded as a check, then handed on as PNG. A clipboard picture, either an
 * image already decoded or bytes another program offered, is first brought to a QImage, then
 * encoded and held to a byte limit. The functions share no state; the client-bound path reports
 * failure as a reason in words, the other as an empty result.
 */
#include "app/session/clipboard/clipboard_picture.h"

#include "app/session/clipboard/client_image.h"
#include "core/protocol/overloaded.h"

#include <QBuffer>
#include <QImageWriter>
#include <QSize>
#include <QString>

#include <algorithm>
#include <iterator>

namespace zelvo {
namespace {

std::string sizeText(QSize size) { return std::to_string(size.width()) + "x" + std::to_string(size.height()); }

// Multiplied in 64 bits because the product can pass INT_MAX: 50000x50000 is 2,500,000,000. A
// picture of exactly maxPixels is still accepted.
bool overLimit(QSize size, std::int64_t maxPixels) {
  return static_cast<std::int64_t>(size.width()) * static_cast<std::int64_t>(size.height()) > maxPixels;
}

std::string overPixelLimit(QSize size, std::int64_t maxPixels) {
  return "a picture of " + sizeText(size) + " pixels is over the limit of " + std::to_string(maxPixels);
}

// The picture decoded, or why it cannot be.
std::variant<QImage, std::string> decoded(const ClipboardPicture& picture, std::int64_t maxPixels) {
  using Result = std::variant<QImage, std::string>;
  return std::visit(Overloaded{
                        [&](const QImage& own) -> Result {
                          if (own.isNull()) {
                            return std::string("an empty picture");
                          }
                          if (overLimit(own.size(), maxPixels)) {
                            return overPixelLimit(own.size(), maxPixels);
                          }
                          return own;
                        },
                        [&](const OfferedPicture& offered) -> Result {
                          QSize declared;
                          if (auto image = decodeClientImage(offered.bytes, maxPixels, &declared)) {
                            return *std::move(image);
                          }
                          // decodeClientImage fills the size in before it refuses a picture for
                          // it, so 10000x5000 against a limit of 40,000,000 is reported as too
                          // large. If no header could be read, the size stays invalid and the
                          // general reason below is given.
                          if (declared.isValid() && overLimit(declared, maxPixels)) {
                            return overPixelLimit(declared, maxPixels);
                          }
                          return "a picture of type " + offered.type + " (" + std::to_string(offered.bytes.size()) +
                                 " bytes) could not be decoded";
                        },
                    },
                    picture);
}

// An empty result means failure, and `error` is written only then.
QByteArray pngOf(const QImage& pixels, QString* error = nullptr) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  if (!writer.write(pixels)) {
    if (error) {
      *error = writer.errorString();
    }
    return {};
  }
  return png;
}

bool isPng(const Bytes& bytes) {
  static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The length is compared first so that std::equal never reads past the end of shorter input.
  return bytes.size() >= sizeof signature && std::equal(std::begin(signature), std::end(signature), bytes.begin());
}

}  // namespace

std::optional<QByteArray> pngForClipboard(const Bytes& bytes, std::int64_t maxPixels, QSize* declared) {
  const auto pixels = decodeClientImage(bytes, maxPixels, declared);
  if (!pixels) {
    return std::nullopt;
  }
  // Bytes that are already PNG pass through unchanged, sparing a second encoding; the decoded
  // pixels served only as the check.
  if (isPng(bytes)) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  }
  QByteArray png = pngOf(*pixels);
  if (png.isEmpty()) {
    return std::nullopt;
  }
  return png;
}

PictureForClient pictureForClient(const ClipboardPicture& picture, std::int64_t maxPixels, std::size_t maxBytes) {
  auto image = decoded(picture, maxPixels);
  if (auto* refusal = std::get_if<std::string>(&image)) {
    return {std::nullopt, std::move(*refusal)};
  }
  const QImage& pixels = std::get<QImage>(image);
  QString error;
  const QByteArray png = pngOf(pixels, &error);
  if (png.isEmpty()) {
    return {std::nullopt, "a picture of " + sizeText(pixels.size()) + " pixels could not be written as PNG (" +
                              error.toStdString() + ")"};
  }
  // The pixel limit doesn't imply this one: 40,000,000 pixels within 6,000,000 bytes leaves 0.15
  // bytes a pixel, which a detailed picture exceeds.
  if (static_cast<std::size_t>(png.size()) > maxBytes) {
    return {std::nullopt, "a picture of " + sizeText(pixels.size()) + " pixels is " + std::to_string(png.size()) +
                              " bytes as PNG, over the limit of " + std::to_string(maxBytes)};
  }
  return {Bytes(png.begin(), png.end()), {}};
}

}  // namespace zelvo
