#include "core/link/device_name.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace zelvo {
namespace {

bool isBidiFormatting(UChar32 c) {
  return c == 0x061C                       // ARABIC LETTER MARK
         || c == 0x200E || c == 0x200F     // LRM, RLM
         || (c >= 0x202A && c <= 0x202E)   // LRE, RLE, PDF, LRO, RLO
         || (c >= 0x2066 && c <= 0x2069);  // LRI, RLI, FSI, PDI
}

bool isStripped(UChar32 c) {
  const int8_t type = u_charType(c);
  return type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR || isBidiFormatting(c);
}

// The first `count` grapheme clusters of `text`.
icu::UnicodeString firstClusters(const icu::UnicodeString& text, std::size_t count) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> clusters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !clusters) {
    // Without break data, fall back to code points: still bounded.
    const int32_t end = text.moveIndex32(0, static_cast<int32_t>(count));
    return icu::UnicodeString(text, 0, end);
  }
  clusters->setText(text);
  int32_t end = clusters->first();
  for (std::size_t i = 0; i < count; ++i) {
    const int32_t next = clusters->next();
    if (next == icu::BreakIterator::DONE) {
      return text;
    }
    end = next;
  }
  return icu::UnicodeString(text, 0, end);
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX))));
}

}  // namespace

std::string firstCharacters(std::string_view text, std::size_t count) {
  return toUtf8(firstClusters(fromUtf8(text), count));
}

std::string cleanDeviceName(std::string_view received) {
  const icu::UnicodeString decoded = fromUtf8(received);
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decoded.length();) {
    const UChar32 c = decoded.char32At(i);
    if (!isStripped(c)) {
      kept.append(c);
    }
    i += U16_LENGTH(c);
  }
  return toUtf8(firstClusters(kept, kDeviceNameLimit));
}

std::string isolatedName(std::string_view name) {
  constexpr std::string_view kFirstStrongIsolate = "\xE2\x81\xA8";  // U+2068
  constexpr std::string_view kPopIsolate = "\xE2\x81\xA9";          // U+2069
  std::string text;
  text.reserve(name.size() + kFirstStrongIsolate.size() + kPopIsolate.size());
  text.append(kFirstStrongIsolate).append(name).append(kPopIsolate);
  return text;
}

}  // namespace zelvo
