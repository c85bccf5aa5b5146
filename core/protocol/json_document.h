#pragma once

#include "core/protocol/json_reader.h"

#include <memory>
#include <string_view>

namespace boost::json {
class value;
}

namespace zelvo {

// One parsed JSON text, the owner of every JsonReader taken from it. Parsing
// is strict JSON: one value with nothing but white space around it, strings
// of valid UTF-8, nesting at most 32 deep (every form here is far shallower,
// and the bound keeps hostile input off the stack).
class JsonDocument {
public:
  // Fails with JsonError::Kind::dataCorrupted when `text` is not JSON.
  static JsonDocument parse(std::string_view text);

  JsonDocument(JsonDocument&&) noexcept;
  JsonDocument& operator=(JsonDocument&&) noexcept;
  ~JsonDocument();

  JsonReader root() const;

private:
  explicit JsonDocument(std::unique_ptr<boost::json::value> value);

  std::unique_ptr<boost::json::value> value_;
};

}  // namespace zelvo
