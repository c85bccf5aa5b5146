/*
 * Builds the error's path and its what() text. The path grows at the front as the error passes
 * outward through withJsonKey and withJsonIndex, and what_ is rebuilt at each step so that what()
 * only returns a stored pointer.
 */
#include "core/protocol/json_error.h"

#include <utility>

namespace zelvo {

JsonError::JsonError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {
  rebuildWhat();
}

void JsonError::prependKey(std::string_view key) {
  std::string prefix(key);
  // A dot separates a key from a following key but not from an index: "icon", then index 3, then
  // "_0" grows as "icon", "[3].icon", "_0[3].icon".
  if (!path_.empty() && path_.front() != '[') {
    prefix += '.';
  }
  path_.insert(0, prefix);
  rebuildWhat();
}

void JsonError::prependIndex(std::size_t index) {
  std::string prefix(1, '[');
  prefix.append(std::to_string(index));
  prefix.push_back(']');
  if (!path_.empty() && path_.front() != '[') {
    prefix += '.';
  }
  path_.insert(0, prefix);
  rebuildWhat();
}

void JsonError::rebuildWhat() {
  what_ = std::string(toString(kind_)) + ": " + description_;
  if (!path_.empty()) {
    what_ += " (at " + path_ + ")";
  }
}

std::string_view toString(JsonError::Kind kind) {
  switch (kind) {
    case JsonError::Kind::typeMismatch:
      return "typeMismatch";
    case JsonError::Kind::keyNotFound:
      return "keyNotFound";
    case JsonError::Kind::valueNotFound:
      return "valueNotFound";
    case JsonError::Kind::dataCorrupted:
      return "dataCorrupted";
    case JsonError::Kind::invalidValue:
      return "invalidValue";
  }
  return "unknown";
}

}  // namespace zelvo
