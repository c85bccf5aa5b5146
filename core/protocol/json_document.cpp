#include "core/protocol/json_document.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_stack.hpp>

#include <charconv>
#include <string>
#include <system_error>
#include <utility>

namespace zelvo {
namespace {

using boost::json::error_code;
using boost::json::string_view;

// Builds the value tree the way the library's own parser does, except that
// numbers with a fraction or exponent are converted again from their text:
// the library's fast conversion can be off in the last bits, and a double
// that does not read back exactly would break round trips.
struct TreeBuilder {
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  boost::json::value_stack stack;
  std::string numberStart;  // the part of a number that arrived before its end

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t count, error_code&) {
    stack.push_object(count);
    return true;
  }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t count, error_code&) {
    stack.push_array(count);
    return true;
  }
  bool on_key_part(string_view part, std::size_t, error_code&) {
    stack.push_chars(part);
    return true;
  }
  bool on_key(string_view last, std::size_t, error_code&) {
    stack.push_key(last);
    return true;
  }
  bool on_string_part(string_view part, std::size_t, error_code&) {
    stack.push_chars(part);
    return true;
  }
  bool on_string(string_view last, std::size_t, error_code&) {
    stack.push_string(last);
    return true;
  }
  bool on_number_part(string_view part, error_code&) {
    numberStart.append(part.data(), part.size());
    return true;
  }
  bool on_int64(std::int64_t number, string_view last, error_code&) {
    // "-0" is how a negative zero double is written; keep its sign. Integer
    // readers take it as 0 all the same.
    const bool negative = numberStart.empty() ? (!last.empty() && last.front() == '-') : numberStart.front() == '-';
    numberStart.clear();
    if (number == 0 && negative) {
      stack.push_double(-0.0);
    } else {
      stack.push_int64(number);
    }
    return true;
  }
  bool on_uint64(std::uint64_t number, string_view, error_code&) {
    numberStart.clear();
    stack.push_uint64(number);
    return true;
  }
  bool on_double(double number, string_view last, error_code&) {
    std::string_view text(last.data(), last.size());
    if (!numberStart.empty()) {
      numberStart.append(last.data(), last.size());
      text = numberStart;
    }
    double exact = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), exact);
    // Out of range keeps the library's answer: infinity, or zero.
    if (status == std::errc() && end == text.data() + text.size()) {
      number = exact;
    }
    numberStart.clear();
    stack.push_double(number);
    return true;
  }
  bool on_bool(bool value, error_code&) {
    stack.push_bool(value);
    return true;
  }
  bool on_null(error_code&) {
    stack.push_null();
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

}  // namespace

JsonDocument JsonDocument::parse(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = 32;
  boost::json::basic_parser<TreeBuilder> parser(options);
  parser.handler().stack.reset();
  error_code error;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), error);
  if (!error && used < text.size()) {
    error = boost::json::error::extra_data;
  }
  if (error) {
    throw JsonError(JsonError::Kind::dataCorrupted, "The given data was not valid JSON (" + error.message() + ").");
  }
  return JsonDocument(std::make_unique<boost::json::value>(parser.handler().stack.release()));
}

JsonDocument::JsonDocument(std::unique_ptr<boost::json::value> value) : value_(std::move(value)) {}
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

JsonReader JsonDocument::root() const { return JsonReader(*value_); }

}  // namespace zelvo
