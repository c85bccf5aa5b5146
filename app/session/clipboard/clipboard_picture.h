#pragma once

#include "core/protocol/bytes.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace zelvo {

// A picture as another program offers it on the clipboard: its bytes in the
// given type ("image/png", "image/bmp" and the like), not decoded yet.
struct OfferedPicture {
  QByteArray bytes;
  std::string type;
};

// A picture taken from the clipboard: this process's own contents come
// decoded already, another program's as it offers them.
using ClipboardPicture = std::variant<QImage, OfferedPicture>;

// The PNG that goes to the client for a picture, or why none does.
struct PictureForClient {
  std::optional<Bytes> png;
  std::string refusal;  // when there is no PNG
};

// Decodes (with the header's size checked first, as for the client's
// pictures) and writes the picture as PNG: none for a picture of more than
// `maxPixels` pixels or one whose PNG is over `maxBytes`. Takes the better
// part of a second for a large picture; safe on any thread.
PictureForClient pictureForClient(const ClipboardPicture& picture, std::int64_t maxPixels, std::size_t maxBytes);

// The PNG to offer on the clipboard for a picture the client sent: its own
// bytes when they are a PNG that decodes (with the header's size checked
// first), else the decoded picture written as PNG once; nothing for bytes
// that are no picture or one over `maxPixels`. Offering PNG bytes spares the
// main thread encoding the picture again for every program that reads it.
// The size its header declares goes to `declared` when that could be read.
// Safe on any thread.
std::optional<QByteArray> pngForClipboard(const Bytes& bytes, std::int64_t maxPixels, QSize* declared = nullptr);

}  // namespace zelvo
