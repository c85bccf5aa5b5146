#pragma once

#include "core/protocol/json_reader.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace boost::json {
class object;
}

namespace zelvo {

struct JsonCase;

// A read-only view of one JSON object inside a parsed JsonDocument. Keys it
// is not asked about are ignored, in any order. When a key appears twice in
// the text, the last one counts.
class JsonObjectReader {
public:
  explicit JsonObjectReader(const boost::json::object& object) : object_(&object) {}

  // The value under `key`, or nothing when the key is missing or null.
  std::optional<JsonReader> find(std::string_view key) const;

  // A key that must be present and not null (keyNotFound, valueNotFound).
  template <typename T>
  T required(std::string_view key) const {
    const JsonReader value = requiredValue(key);
    return withJsonKey(key, [&] { return value.template read<T>(); });
  }

  // A key that may be missing or null, both read as absent.
  template <typename T>
  std::optional<T> optional(std::string_view key) const {
    const std::optional<JsonReader> value = find(key);
    if (!value) {
      return std::nullopt;
    }
    return withJsonKey(key, [&] { return std::optional<T>(value->template read<T>()); });
  }

  // The tagged-union form: of this object's keys only those in `caseNames`
  // count, and exactly one of them must be present (else typeMismatch
  // "Invalid number of keys found, expected one."); its value must be an
  // object. Returns the index of that name in `caseNames`, and the object.
  using Case = JsonCase;
  JsonCase singleCase(std::span<const std::string_view> caseNames) const;

  std::size_t size() const;

private:
  JsonReader requiredValue(std::string_view key) const;

  const boost::json::object* object_;
};

// One case of a tagged union: its index among the case names, and its payload.
struct JsonCase {
  std::size_t index;
  JsonObjectReader payload;
};

}  // namespace zelvo
