/*
 * Turns UTF-8 text into the X keysyms that type it. The text is decoded one code point at a time,
 * and code points without a keysym are dropped, so the result may be shorter than the text.
 */
#include "app/session/input/text_keysyms.h"

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>

namespace zelvo {
namespace {

constexpr std::uint32_t keysymReturn = 0xFF0D;
constexpr std::uint32_t keysymTab = 0xFF09;
constexpr std::uint32_t unicodeKeysymBase = 0x01000000;

}  // namespace

std::optional<std::uint32_t> keysymForCodePoint(char32_t codePoint) {
  if (codePoint == U'\n' || codePoint == U'\r') {
    return keysymReturn;
  }
  if (codePoint == U'\t') {
    return keysymTab;
  }
  if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F)) {
    return std::nullopt;
  }
  // Surrogates and values beyond the Unicode range are not characters.
  if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return std::nullopt;
  }
  if (codePoint <= 0xFF) {
    return static_cast<std::uint32_t>(codePoint);
  }
  // U+20AC becomes 0x010020AC, while U+00E9 was already returned above as plain 0xE9.
  return unicodeKeysymBase + static_cast<std::uint32_t>(codePoint);
}

std::vector<std::uint32_t> keysymsForText(std::string_view text) {
  std::vector<std::uint32_t> keysyms;
  // A code point takes at least one byte, so the byte count is always enough room.
  keysyms.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t offset = 0;
  bool afterCarriageReturn = false;
  while (offset < length) {
    UChar32 codePoint = 0;
    U8_NEXT(bytes, offset, length, codePoint);
    if (codePoint < 0) {
      afterCarriageReturn = false;
      continue;
    }
    // The flag lasts for one code point only: "\r\n\n" gives two Returns, as the first line feed
    // belongs to the carriage return and the second stands alone.
    if (codePoint == U'\n' && afterCarriageReturn) {
      afterCarriageReturn = false;
      continue;
    }
    afterCarriageReturn = codePoint == U'\r';
    if (const std::optional<std::uint32_t> keysym = keysymForCodePoint(static_cast<char32_t>(codePoint))) {
      keysyms.push_back(*keysym);
    }
  }
  return keysyms;
}

}  // namespace zelvo
