#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo {

template <typename T>
struct JsonCoder;

// Builds compact JSON text front to back. It never writes null: optional
// fields are left out when absent. Writing a NaN or infinite double throws
// JsonError::Kind::invalidValue. Strings that are not valid UTF-8 are written
// with each invalid sequence replaced by U+FFFD, so the output is always valid
// JSON and a stray byte cannot make a whole message unsendable.
class JsonWriter {
public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view name);

  void writeBool(bool value);
  void writeInt64(std::int64_t value);
  void writeUInt64(std::uint64_t value);
  void writeDouble(double value);
  void writeString(std::string_view value);

  template <typename T>
  void write(const T& value) {
    JsonCoder<T>::write(*this, value);
  }

  // A key and its value.
  template <typename T>
  void field(std::string_view name, const T& value) {
    key(name);
    write(value);
  }

  // An optional field: written only when present.
  template <typename T>
  void field(std::string_view name, const std::optional<T>& value) {
    if (value) {
      field(name, *value);
    }
  }

  // beginObject(), body(), endObject().
  template <typename F>
  void object(F&& body) {
    beginObject();
    body();
    endObject();
  }

  // A key whose value is an object written by body().
  template <typename F>
  void objectField(std::string_view name, F&& body) {
    key(name);
    object(body);
  }

  const std::string& text() const& { return text_; }
  std::string text() && { return std::move(text_); }

private:
  void separate();

  std::string text_;
  bool needsComma_ = false;
};

}  // namespace zelvo
