#pragma once

#include "core/protocol/json_error.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace boost::json {
class value;
}

namespace zelvo {

// How a type reads from and writes to JSON; specialised next to each type
// (json_coder.h for the basic ones). A specialisation has
//   static T read(const JsonReader&);
//   static void write(JsonWriter&, const T&);
template <typename T>
struct JsonCoder;

class JsonObjectReader;

// A read-only view of one value inside a parsed JsonDocument; it must not
// outlive the document. Every accessor checks the JSON type strictly and
// throws JsonError, never converting between types:
// - integers come only from numbers that are integers within the target's
//   range, never from true/false. A number written with a fraction or an
//   exponent counts when its value is a whole number of magnitude below 2^53
//   (1.0 and 2e3 read as 1 and 2000); above that a double no longer tells
//   which integer the text meant, so such numbers must be written plainly;
// - doubles come from any finite JSON number (integers included); a number
//   too large for a double (1e400) is refused;
// - booleans only from true and false; strings only from strings.
class JsonReader {
public:
  explicit JsonReader(const boost::json::value& value) : value_(&value) {}

  bool isNull() const;

  bool readBool() const;
  std::int64_t readInt64() const;
  std::uint64_t readUInt64() const;
  double readDouble() const;
  std::string_view readString() const;  // valid UTF-8, a view into the document
  JsonObjectReader readObject() const;

  // Any integral type, checked against its own range.
  template <std::integral T>
  T readInteger() const;

  // Arrays: the number of elements (typeMismatch unless an array), then each.
  std::size_t arraySize() const;
  JsonReader element(std::size_t index) const;  // the index must be below arraySize()

  template <typename T>
  T read() const {
    return JsonCoder<T>::read(*this);
  }

  // A short name of the JSON type here, for error texts ("a string", "null"...).
  std::string_view typeName() const;

  const boost::json::value& value() const { return *value_; }

private:
  [[noreturn]] void throwRange(std::int64_t min, std::uint64_t max) const;
  std::string numberText() const;

  const boost::json::value* value_;
};

// Runs `body`, adding `key` to the path of any JsonError that leaves it.
template <typename F>
decltype(auto) withJsonKey(std::string_view key, F&& body) {
  try {
    return body();
  } catch (JsonError& error) {
    error.prependKey(key);
    throw;
  }
}

template <typename F>
decltype(auto) withJsonIndex(std::size_t index, F&& body) {
  try {
    return body();
  } catch (JsonError& error) {
    error.prependIndex(index);
    throw;
  }
}

template <std::integral T>
T JsonReader::readInteger() const {
  static_assert(!std::same_as<T, bool>, "booleans are read with readBool");
  if constexpr (std::is_signed_v<T>) {
    const std::int64_t number = readInt64();
    if constexpr (sizeof(T) < sizeof(std::int64_t)) {
      if (number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max()) {
        throwRange(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
      }
    }
    return static_cast<T>(number);
  } else {
    const std::uint64_t number = readUInt64();
    if constexpr (sizeof(T) < sizeof(std::uint64_t)) {
      if (number > std::numeric_limits<T>::max()) {
        throwRange(0, std::numeric_limits<T>::max());
      }
    }
    return static_cast<T>(number);
  }
}

}  // namespace zelvo
