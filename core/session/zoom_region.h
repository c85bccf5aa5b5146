#pragma once

#include "core/protocol/rect.h"

#include <optional>

// Which part of the display the client asks the host to stream at full
// resolution, in normalized display coordinates (0...1, origin top-left).
// Pure functions.
namespace zelvo::ZoomRegion {

// The zoom factor from which the client considers a region worth asking for.
inline constexpr double threshold = 1.3;

// A square around the visible part, padded and kept inside the display;
// nothing when nearly the whole display is visible anyway.
std::optional<Rect> request(const Rect& visible, double padding);

// Whether a new region is worth sending instead of the old one.
bool differs(const std::optional<Rect>& first, const std::optional<Rect>& second);

}  // namespace zelvo::ZoomRegion
