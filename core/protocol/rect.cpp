/*
 * Maps a Rect to and from a JSON object with four number fields.
 */
#include "core/protocol/rect.h"

namespace zelvo {

Rect JsonCoder<Rect>::read(const JsonReader& reader) {
  const JsonObjectReader object = reader.readObject();
  // Braced initializers are evaluated left to right, so the fields are read in the order they are
  // written below.
  return Rect{
      .x = object.required<double>("x"),
      .y = object.required<double>("y"),
      .width = object.required<double>("width"),
      .height = object.required<double>("height"),
  };
}

void JsonCoder<Rect>::write(JsonWriter& writer, const Rect& rect) {
  writer.object([&] {
    writer.field("x", rect.x);
    writer.field("y", rect.y);
    writer.field("width", rect.width);
    writer.field("height", rect.height);
  });
}

}  // namespace zelvo
