/*
 * Hands out the contents of a parsed JSON value as C++ values. Numbers are held as int64, uint64
 * or double, and each numeric reader switches over these three to accept, convert or refuse them;
 * readInteger then narrows the result of readInt64 or readUInt64 to smaller types. In the read
 * methods a wrong kind gives typeMismatch, and a number that does not fit gives dataCorrupted.
 */
#include "core/protocol/json_reader.h"

#include "core/protocol/json_object_reader.h"

#include <boost/json/value.hpp>

#include <charconv>
#include <cmath>
#include <string>

namespace zelvo {
namespace {

// Below this magnitude a double holds every integer exactly, so a whole
// double still says which integer its text meant.
constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53

[[noreturn]] void throwTypeMismatch(std::string_view expected, const JsonReader& reader) {
  throw JsonError(JsonError::Kind::typeMismatch,
                  "Expected " + std::string(expected) + " but found " + std::string(reader.typeName()) + ".");
}

}  // namespace

bool JsonReader::isNull() const { return value_->is_null(); }

bool JsonReader::readBool() const {
  if (!value_->is_bool()) {
    throwTypeMismatch("a Bool", *this);
  }
  return value_->get_bool();
}

std::int64_t JsonReader::readInt64() const {
  switch (value_->kind()) {
    case boost::json::kind::int64:
      return value_->get_int64();
    case boost::json::kind::uint64:
      // The parser gives int64 to everything that fits, so this does not.
      throwRange(std::numeric_limits<std::int64_t>::min(),
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    case boost::json::kind::double_: {
      const double number = value_->get_double();
      // Infinity passes this test, since trunc leaves it unchanged; the magnitude check below
      // refuses it.
      if (std::trunc(number) != number) {
        throw JsonError(JsonError::Kind::dataCorrupted, "The number " + numberText() + " is not an integer.");
      }
      // 2^53 itself is refused because the text 9007199254740993.0 rounds to the same double. The
      // largest accepted magnitude is 9007199254740991, which is also the limit the error states.
      if (std::fabs(number) >= kExactIntegerLimit) {
        throwRange(-static_cast<std::int64_t>(kExactIntegerLimit) + 1,
                   static_cast<std::uint64_t>(kExactIntegerLimit) - 1);
      }
      return static_cast<std::int64_t>(number);
    }
    default:
      throwTypeMismatch("an integer", *this);
  }
}

std::uint64_t JsonReader::readUInt64() const {
  switch (value_->kind()) {
    case boost::json::kind::int64: {
      const std::int64_t number = value_->get_int64();
      // Non-negative numbers up to the int64 maximum are held as int64 too, so ordinary unsigned
      // values pass through here. Without the check, -1 would wrap to 18446744073709551615.
      if (number < 0) {
        throwRange(0, std::numeric_limits<std::uint64_t>::max());
      }
      return static_cast<std::uint64_t>(number);
    }
    case boost::json::kind::uint64:
      return value_->get_uint64();
    case boost::json::kind::double_: {
      const double number = value_->get_double();
      if (std::trunc(number) != number) {
        throw JsonError(JsonError::Kind::dataCorrupted, "The number " + numberText() + " is not an integer.");
      }
      // Negative zero, which the parser keeps as a double, is not below 0 and reads as 0.
      if (number < 0 || number >= kExactIntegerLimit) {
        throwRange(0, static_cast<std::uint64_t>(kExactIntegerLimit) - 1);
      }
      return static_cast<std::uint64_t>(number);
    }
    default:
      throwTypeMismatch("an integer", *this);
  }
}

double JsonReader::readDouble() const {
  switch (value_->kind()) {
    case boost::json::kind::int64:
      // Takes a nearby double when the integer has no exact one: 9007199254740993 reads as
      // 9007199254740992, without an error.
      return static_cast<double>(value_->get_int64());
    case boost::json::kind::uint64:
      return static_cast<double>(value_->get_uint64());
    case boost::json::kind::double_: {
      const double number = value_->get_double();
      // The parser stores a number such as 1e400 as infinity instead of failing, so it is refused
      // here.
      if (!std::isfinite(number)) {
        throw JsonError(JsonError::Kind::dataCorrupted, "The number does not fit in a Double.");
      }
      return number;
    }
    default:
      throwTypeMismatch("a number", *this);
  }
}

std::string_view JsonReader::readString() const {
  if (!value_->is_string()) {
    throwTypeMismatch("a String", *this);
  }
  const boost::json::string& text = value_->get_string();
  return std::string_view(text.data(), text.size());
}

JsonObjectReader JsonReader::readObject() const {
  if (!value_->is_object()) {
    throwTypeMismatch("an object", *this);
  }
  return JsonObjectReader(value_->get_object());
}

std::size_t JsonReader::arraySize() const {
  if (!value_->is_array()) {
    throwTypeMismatch("an array", *this);
  }
  return value_->get_array().size();
}

// get_array does not check the kind, so callers go through arraySize first, as the vector coder
// does.
JsonReader JsonReader::element(std::size_t index) const { return JsonReader(value_->get_array().at(index)); }

std::string_view JsonReader::typeName() const {
  switch (value_->kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "a Bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
      return "an integer";
    case boost::json::kind::double_:
      return "a number";
    case boost::json::kind::string:
      return "a String";
    case boost::json::kind::array:
      return "an array";
    case boost::json::kind::object:
      return "an object";
  }
  return "an unknown value";
}

// A signed minimum and an unsigned maximum let one signature state the limits of every integer
// type, from the int64 minimum to the uint64 maximum.
void JsonReader::throwRange(std::int64_t min, std::uint64_t max) const {
  throw JsonError(JsonError::Kind::dataCorrupted, "The number " + numberText() + " is outside " + std::to_string(min) +
                                                      " to " + std::to_string(max) + ".");
}

std::string JsonReader::numberText() const {
  switch (value_->kind()) {
    case boost::json::kind::int64:
      return std::to_string(value_->get_int64());
    case boost::json::kind::uint64:
      return std::to_string(value_->get_uint64());
    case boost::json::kind::double_: {
      char buffer[32];
      // The shortest text that reads back as the same double takes at most 24 characters, as in
      // -2.2250738585072014e-308, so the buffer suffices. to_chars writes no terminator, hence the
      // end pointer.
      const auto result = std::to_chars(buffer, buffer + sizeof buffer, value_->get_double());
      return std::string(buffer, result.ptr);
    }
    default:
      return std::string(typeName());
  }
}

}  // namespace zelvo
