/*
 * Maps a RunningApp to and from a JSON object, keeping the two optional fields distinct from the
 * required ones in both directions.
 */
#include "core/protocol/running_app.h"

namespace zelvo {

RunningApp JsonCoder<RunningApp>::read(const JsonReader& reader) {
  const JsonObjectReader object = reader.readObject();
  return RunningApp{
      .pid = object.required<std::int32_t>("pid"),
      .name = object.required<std::string>("name"),
      .icon = object.required<Bytes>("icon"),
      .isActive = object.required<bool>("isActive"),
      .bundleID = object.optional<std::string>("bundleID"),
      .isRunning = object.optional<bool>("isRunning"),
  };
}

void JsonCoder<RunningApp>::write(JsonWriter& writer, const RunningApp& app) {
  writer.object([&] {
    writer.field("pid", app.pid);
    writer.field("name", app.name);
    writer.field("icon", app.icon);
    writer.field("isActive", app.isActive);
    // The overload for optionals tests presence, not the value: an isRunning that holds false is
    // still written, while an empty one leaves no key.
    writer.field("bundleID", app.bundleID);
    writer.field("isRunning", app.isRunning);
  });
}

}  // namespace zelvo
