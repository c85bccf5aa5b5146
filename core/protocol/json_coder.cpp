/*
 * Reads and writes Bytes as base64 strings and Uuid as text. A string that does not parse becomes
 * a dataCorrupted error, while a value that is not a string already fails in readString with
 * typeMismatch.
 */
#include "core/protocol/json_coder.h"

#include "core/protocol/base64.h"

namespace zelvo {

Bytes JsonCoder<Bytes>::read(const JsonReader& reader) {
  std::optional<Bytes> bytes = base64Decode(reader.readString());
  if (!bytes) {
    throw JsonError(JsonError::Kind::dataCorrupted, "Encountered Data is not valid Base64.");
  }
  // The local is the optional, not the Bytes inside it, so without the move the buffer would be
  // copied.
  return std::move(*bytes);
}

void JsonCoder<Bytes>::write(JsonWriter& writer, const Bytes& value) { writer.writeString(base64Encode(value)); }

Uuid JsonCoder<Uuid>::read(const JsonReader& reader) {
  const std::string_view text = reader.readString();
  std::optional<Uuid> uuid = Uuid::parse(text);
  if (!uuid) {
    throw JsonError(JsonError::Kind::dataCorrupted, "Attempted to decode UUID from invalid UUID string.");
  }
  return *uuid;
}

void JsonCoder<Uuid>::write(JsonWriter& writer, const Uuid& value) { writer.writeString(value.toString()); }

}  // namespace zelvo
