#pragma once

#include "core/protocol/bytes.h"

#include <QImage>

#include <cstdint>
#include <optional>

namespace zelvo {

// A PNG or JPEG picture sent by the client, decoded only when its header
// declares a size of at most `maxPixels` pixels; nothing for any other
// bytes. Safe on any thread.
std::optional<QImage> decodeClientImage(const Bytes& bytes, std::int64_t maxPixels);

}  // namespace zelvo
