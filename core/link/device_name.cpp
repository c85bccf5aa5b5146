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

bool isControl(UChar32 c) {
  const int8_t type = u_charType(c);
  return type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// `text` without the white space at its ends.
icu::UnicodeString trimmed(const icu::UnicodeString& text) {
  int32_t start = 0;
  int32_t end = text.length();
  while (start < end && u_isUWhiteSpace(text.char32At(start))) {
    start = text.moveIndex32(start, 1);
  }
  while (end > start) {
    const int32_t last = text.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(text.char32At(last))) {
      break;
    }
    end = last;
  }
  return icu::UnicodeString(text, start, end - start);
}

// UTF-8 bytes of the code points of `text` in [start, end); a lone
// surrogate counts as the U+FFFD it becomes.
std::size_t utf8Length(const icu::UnicodeString& text, int32_t start, int32_t end) {
  std::size_t bytes = 0;
  for (int32_t i = start; i < end;) {
    const UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  return bytes;
}

// The first `count` grapheme clusters of `text`, fewer when they would take
// more than `maxBytes` UTF-8 bytes.
icu::UnicodeString firstClusters(const icu::UnicodeString& text, std::size_t count, std::size_t maxBytes) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> clusters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !clusters) {
    // Without break data, fall back to code points: still bounded.
    int32_t end = 0;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count && end < text.length(); ++i) {
      const int32_t next = text.moveIndex32(end, 1);
      bytes += utf8Length(text, end, next);
      if (bytes > maxBytes) {
        break;
      }
      end = next;
    }
    return icu::UnicodeString(text, 0, end);
  }
  clusters->setText(text);
  int32_t end = clusters->first();
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const int32_t next = clusters->next();
    if (next == icu::BreakIterator::DONE) {
      break;
    }
    bytes += utf8Length(text, end, next);
    if (bytes > maxBytes) {
      break;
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

std::string firstCharacters(std::string_view text, std::size_t count, std::size_t maxBytes) {
  return toUtf8(firstClusters(fromUtf8(text), count, maxBytes));
}

std::string cleanDeviceName(std::string_view received) {
  const icu::UnicodeString decoded = fromUtf8(received);
  icu::UnicodeString kept;
  // A line break between two words must not join them: a run of controls
  // becomes one space, written only once something follows it (the ends
  // are trimmed anyway). Bidi marks vanish without ending a run.
  bool inControlRun = false;
  for (int32_t i = 0; i < decoded.length();) {
    const UChar32 c = decoded.char32At(i);
    i += U16_LENGTH(c);
    if (isBidiFormatting(c)) {
      continue;
    }
    if (isControl(c)) {
      inControlRun = true;
      continue;
    }
    if (inControlRun) {
      kept.append(static_cast<UChar32>(' '));
      inControlRun = false;
    }
    kept.append(c);
  }
  // Trimmed before the cut, so leading blanks take no room, and after it,
  // so the cut leaves no trailing one.
  const icu::UnicodeString name = trimmed(firstClusters(trimmed(kept), kDeviceNameLimit, kDeviceNameByteLimit));
  return name.isEmpty() ? std::string(kUnnamedDevice) : toUtf8(name);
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
