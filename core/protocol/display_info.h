#pragma once

#include "core/protocol/json_coder.h"
#include "core/protocol/rect.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zelvo {

// A display that can be shared. Equality covers every field; `id` is the
// identity key (two values with the same id may still differ).
struct DisplayInfo {
  std::uint32_t id = 0;
  std::string name;
  Rect bounds;  // in points
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  std::optional<bool> isPhoneDisplay;  // the virtual display made for the client

  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// {"id","name","bounds","pixelWidth","pixelHeight"} required, "isPhoneDisplay"
// only when present.
template <>
struct JsonCoder<DisplayInfo> {
  static DisplayInfo read(const JsonReader& reader);
  static void write(JsonWriter& writer, const DisplayInfo& display);
};

}  // namespace zelvo
