#pragma once

#include "core/protocol/bytes.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <optional>

namespace zelvo {

// A picture from outside this process (sent by the client, or offered on the
// clipboard by another program), in any raster format Qt's image readers
// know (PNG, JPEG, GIF, BMP, ICO, PBM/PGM/PPM, XBM, XPM and whatever plugins
// are installed; SVG is refused), decoded only when its header declares a
// size of at most `maxPixels` pixels; nothing for any other bytes. The size
// its header declares goes to `declared` when that could be read. Safe on
// any thread.
std::optional<QImage> decodeClientImage(const Bytes& bytes, std::int64_t maxPixels, QSize* declared = nullptr);
std::optional<QImage> decodeClientImage(const QByteArray& bytes, std::int64_t maxPixels, QSize* declared = nullptr);

// The pixel size that the header at the start of a picture declares, read
// without decoding: nothing while too little of it is in, or for bytes whose
// size cannot be told before decoding. Safe on any thread.
std::optional<QSize> declaredImageSize(const QByteArray& start);

}  // namespace zelvo
