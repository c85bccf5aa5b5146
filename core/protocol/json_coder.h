#pragma once

#include "core/protocol/bytes.h"
#include "core/protocol/json_document.h"
#include "core/protocol/json_error.h"
#include "core/protocol/json_object_reader.h"
#include "core/protocol/json_reader.h"
#include "core/protocol/json_writer.h"
#include "core/protocol/uuid.h"

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The JSON forms of the basic types. Every JSON form in the system (control
// messages, handshake records, invitations, the trust file, relay texts) is
// built from these:
//   integers        a number without fraction; read as JsonReader describes
//   double          a number; NaN and infinities are not written
//   bool            true or false
//   std::string     a string
//   Bytes           a string of padded standard base64 (the empty string for
//                   no bytes); anything else fails on reading
//   Uuid            a string, upper case on writing, either case on reading
//   std::vector<T>  an array whose every element is a T
//   std::optional   a field left out when absent; missing or null reads as
//                   absent (JsonObjectReader::optional, JsonWriter::field)
// Composite types add a JsonCoder specialisation beside their declaration.
// Nothing here keeps state between calls: coding runs on whichever thread or
// queue calls it.

namespace zelvo {

template <>
struct JsonCoder<bool> {
  static bool read(const JsonReader& reader) { return reader.readBool(); }
  static void write(JsonWriter& writer, bool value) { writer.writeBool(value); }
};

template <std::integral T>
requires(!std::same_as<T, bool>) struct JsonCoder<T> {
  static T read(const JsonReader& reader) { return reader.readInteger<T>(); }
  static void write(JsonWriter& writer, T value) {
    if constexpr (std::is_signed_v<T>) {
      writer.writeInt64(value);
    } else {
      writer.writeUInt64(value);
    }
  }
};

template <>
struct JsonCoder<double> {
  static double read(const JsonReader& reader) { return reader.readDouble(); }
  static void write(JsonWriter& writer, double value) { writer.writeDouble(value); }
};

template <>
struct JsonCoder<std::string> {
  static std::string read(const JsonReader& reader) { return std::string(reader.readString()); }
  static void write(JsonWriter& writer, const std::string& value) { writer.writeString(value); }
};

template <>
struct JsonCoder<Bytes> {
  static Bytes read(const JsonReader& reader);
  static void write(JsonWriter& writer, const Bytes& value);
};

template <>
struct JsonCoder<Uuid> {
  static Uuid read(const JsonReader& reader);
  static void write(JsonWriter& writer, const Uuid& value);
};

template <typename T>
struct JsonCoder<std::vector<T>> {
  static std::vector<T> read(const JsonReader& reader) {
    const std::size_t count = reader.arraySize();
    std::vector<T> elements;
    elements.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      elements.push_back(withJsonIndex(i, [&] { return reader.element(i).template read<T>(); }));
    }
    return elements;
  }
  static void write(JsonWriter& writer, const std::vector<T>& elements) {
    writer.beginArray();
    for (const T& element : elements) {
      writer.write(element);
    }
    writer.endArray();
  }
};

// The compact JSON text of a value; throws JsonError (invalidValue) for a
// value that has no JSON form.
template <typename T>
std::string encodeJson(const T& value) {
  JsonWriter writer;
  writer.write(value);
  return std::move(writer).text();
}

// Parses `text` and reads a T from it; throws JsonError on any failure.
template <typename T>
T decodeJson(std::string_view text) {
  const JsonDocument document = JsonDocument::parse(text);
  return document.root().read<T>();
}

}  // namespace zelvo
