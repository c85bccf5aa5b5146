#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace zelvo {

// The one failure of the JSON layer, for reading and writing alike. `kind`
// tells callers what went wrong without parsing the text; `path` says where
// (for example "apps._0[3].icon"), and is empty for the document itself.
class JsonError : public std::exception {
public:
  enum class Kind {
    typeMismatch,   // a value of the wrong JSON type (a string for a number, true for an integer...)
    keyNotFound,    // a required key is missing
    valueNotFound,  // a required key holds null
    dataCorrupted,  // not JSON, or a value of the right type that does not fit (range, base64, UUID, raw value)
    invalidValue,   // writing: a value that has no JSON form (NaN, infinity)
  };

  JsonError(Kind kind, std::string description);

  Kind kind() const { return kind_; }
  const std::string& description() const { return description_; }
  const std::string& path() const { return path_; }
  const char* what() const noexcept override { return what_.c_str(); }

  // Called while the error travels out of nested values, innermost first.
  void prependKey(std::string_view key);
  void prependIndex(std::size_t index);

private:
  void rebuildWhat();

  Kind kind_;
  std::string description_;
  std::string path_;
  std::string what_;
};

std::string_view toString(JsonError::Kind kind);

}  // namespace zelvo
