#pragma once

#include "core/protocol/json_coder.h"

namespace zelvo {

// Display bounds in points, or a region of a display. Equality compares the
// fields as doubles, so a rectangle with a NaN field equals nothing.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  friend bool operator==(const Rect&, const Rect&) = default;
};

// {"x":…,"y":…,"width":…,"height":…}, all required.
template <>
struct JsonCoder<Rect> {
  static Rect read(const JsonReader& reader);
  static void write(JsonWriter& writer, const Rect& rect);
};

}  // namespace zelvo
