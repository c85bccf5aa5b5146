/*
 * Appends JSON tokens to one string, with the single flag needsComma_ doing the work of a nesting
 * stack. Values, keys and opening brackets first call separate(), which writes a comma if the flag
 * is set; finished values and closing brackets then set it, while keys and opening brackets clear
 * it. Keys and string values both pass through appendEscaped, which asks utf8SequenceLength how
 * far each non-ASCII sequence reaches. Balanced brackets and exactly one value after each key are
 * up to the caller.
 */
#include "core/protocol/json_writer.h"

#include "core/protocol/json_error.h"

#include <charconv>
#include <cmath>
#include <cstddef>

namespace zelvo {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at text[0] (lead byte >= 0x80),
// or, when it is ill-formed, the negated length of its maximal prefix that
// could start a well-formed sequence (at least 1), which is replaced by one
// U+FFFD as Unicode recommends.
std::ptrdiff_t utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char secondMin = 0x80;
  unsigned char secondMax = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondMin = 0xA0;  // no overlong forms
    if (lead == 0xED) secondMax = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondMin = 0x90;  // no overlong forms
    if (lead == 0xF4) secondMax = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  // Only the second byte has limits that depend on the lead. For E2 82 41 the check fails at i = 2
  // and returns -2, so E2 82 becomes one U+FFFD and 41 is then read afresh as "A". The size test
  // comes first so that a truncated sequence is not read past its end.
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char min = i == 1 ? secondMin : 0x80;
    const unsigned char max = i == 1 ? secondMax : 0xBF;
    if (i >= text.size() || byte(i) < min || byte(i) > max) {
      return -static_cast<std::ptrdiff_t>(i);
    }
  }
  return static_cast<std::ptrdiff_t>(length);
}

// Copies in runs: runStart is the first byte not yet copied and i the scan position. Bytes that
// stay as they are only advance i, and flush() appends the whole run just before a replacement and
// once at the end.
void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t runStart = 0;
  std::size_t i = 0;
  const auto flush = [&] { out.append(text.data() + runStart, i - runStart); };
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const std::ptrdiff_t length = utf8SequenceLength(text.substr(i));
      if (length > 0) {
        i += static_cast<std::size_t>(length);
        continue;
      }
      flush();
      out += kReplacementCharacter;
      // The negated length is at least 1, so the scan moves forward even on a lone stray byte.
      i += static_cast<std::size_t>(-length);
      runStart = i;
      continue;
    }
    flush();
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
    ++i;
    runStart = i;
  }
  flush();
  out += '"';
}

}  // namespace

void JsonWriter::separate() {
  if (needsComma_) {
    text_ += ',';
  }
}

void JsonWriter::beginObject() {
  separate();
  text_ += '{';
  needsComma_ = false;
}

void JsonWriter::endObject() {
  text_ += '}';
  // Set even after an empty object, because the object is itself a finished value in its parent:
  // [{},1] needs the comma after the brace.
  needsComma_ = true;
}

void JsonWriter::beginArray() {
  separate();
  text_ += '[';
  needsComma_ = false;
}

void JsonWriter::endArray() {
  text_ += ']';
  needsComma_ = true;
}

void JsonWriter::key(std::string_view name) {
  separate();
  appendEscaped(text_, name);
  text_ += ':';
  // The value that follows calls separate() too, and must not put a comma after the colon.
  needsComma_ = false;
}

void JsonWriter::writeBool(bool value) {
  separate();
  text_ += value ? "true" : "false";
  needsComma_ = true;
}

void JsonWriter::writeInt64(std::int64_t value) {
  separate();
  char buffer[24];
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion fits and
  // result.ec needs no check. to_chars writes no terminator; result.ptr marks the end.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  text_.append(buffer, result.ptr);
  needsComma_ = true;
}

void JsonWriter::writeUInt64(std::uint64_t value) {
  separate();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  text_.append(buffer, result.ptr);
  needsComma_ = true;
}

void JsonWriter::writeDouble(double value) {
  // Tested before separate(), so a throw adds nothing to the text, not even a comma; a key written
  // beforehand stays there without its value.
  if (!std::isfinite(value)) {
    throw JsonError(JsonError::Kind::invalidValue, "Unable to encode a non-finite number in JSON.");
  }
  separate();
  // Shortest text that reads back as the same double; whole numbers come out
  // without a fraction ("1512"), as every JSON reader accepts for a double.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  text_.append(buffer, result.ptr);
  needsComma_ = true;
}

void JsonWriter::writeString(std::string_view value) {
  separate();
  appendEscaped(text_, value);
  needsComma_ = true;
}

}  // namespace zelvo
