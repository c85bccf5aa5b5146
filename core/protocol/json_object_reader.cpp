/*
 * Looks up keys in a parsed JSON object and hands out JsonReader views of their values, copying
 * none of them. A missing key and a null are the same to find, while requiredValue reports them as
 * different errors; singleCase picks the one known key of a tagged union.
 */
#include "core/protocol/json_object_reader.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string>

namespace zelvo {

std::optional<JsonReader> JsonObjectReader::find(std::string_view key) const {
  const boost::json::value* value = object_->if_contains(key);
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  return JsonReader(*value);
}

JsonReader JsonObjectReader::requiredValue(std::string_view key) const {
  const boost::json::value* value = object_->if_contains(key);
  if (value == nullptr) {
    throw JsonError(JsonError::Kind::keyNotFound, "No value associated with key \"" + std::string(key) + "\".");
  }
  if (value->is_null()) {
    throw JsonError(JsonError::Kind::valueNotFound, "The value under key \"" + std::string(key) + "\" is null.");
  }
  return JsonReader(*value);
}

JsonCase JsonObjectReader::singleCase(std::span<const std::string_view> caseNames) const {
  std::optional<std::size_t> found;
  const boost::json::value* payload = nullptr;
  for (const auto& entry : *object_) {
    const std::string_view key(entry.key().data(), entry.key().size());
    for (std::size_t i = 0; i < caseNames.size(); ++i) {
      if (caseNames[i] != key) {
        continue;
      }
      // Only known names count: with the names of InputAction, {"key":{},"extra":1} passes as
      // "key", while {"key":{},"scroll":{}} fails here on the second match.
      if (found) {
        throw JsonError(JsonError::Kind::typeMismatch, "Invalid number of keys found, expected one.");
      }
      found = i;
      payload = &entry.value();
      break;
    }
  }
  if (!found) {
    throw JsonError(JsonError::Kind::typeMismatch, "Invalid number of keys found, expected one.");
  }
  // The payload is read inside withJsonKey so that one that is not an object, null included, is
  // reported under its case name.
  return JsonCase{*found, withJsonKey(caseNames[*found], [&] { return JsonReader(*payload).readObject(); })};
}

std::size_t JsonObjectReader::size() const { return object_->size(); }

}  // namespace zelvo
