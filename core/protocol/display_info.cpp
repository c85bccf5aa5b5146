/*
 * Converts a DisplayInfo to and from a JSON object; read and write use the same six keys, so a key
 * changed in one must change in the other.
 */
#include "core/protocol/display_info.h"

namespace zelvo {

DisplayInfo JsonCoder<DisplayInfo>::read(const JsonReader& reader) {
  const JsonObjectReader object = reader.readObject();
  // Braced initializers run in the order written, so when several keys are bad, the first one
  // listed here fails first.
  return DisplayInfo{
      .id = object.required<std::uint32_t>("id"),
      .name = object.required<std::string>("name"),
      .bounds = object.required<Rect>("bounds"),
      .pixelWidth = object.required<std::int64_t>("pixelWidth"),
      .pixelHeight = object.required<std::int64_t>("pixelHeight"),
      .isPhoneDisplay = object.optional<bool>("isPhoneDisplay"),
  };
}

void JsonCoder<DisplayInfo>::write(JsonWriter& writer, const DisplayInfo& display) {
  writer.object([&] {
    writer.field("id", display.id);
    writer.field("name", display.name);
    writer.field("bounds", display.bounds);
    writer.field("pixelWidth", display.pixelWidth);
    writer.field("pixelHeight", display.pixelHeight);
    writer.field("isPhoneDisplay", display.isPhoneDisplay);
  });
}

}  // namespace zelvo
